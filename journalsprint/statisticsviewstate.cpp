/*
 * Copies expansion between a statistics model and a tree view: keep reads each node's state from
 * the view into the model's key set, and show expands the given nodes.
 */
#include "journalsprint/statisticsviewstate.h"

#include <QSet>
#include <QTreeView>

namespace StatisticsViewState {

void keep(CStatisticsModel *model, const QTreeView &view)
{
    QSet<QString> keys;
    for (const CStatisticsModel::Node *node : model->nodes()) {
        if (view.isExpanded(model->indexOf(node)))
            keys.insert(CStatisticsModel::nodeKey(node));
    }
    // Replaces the kept keys, so branches that are now collapsed drop out.
    model->setExpandedKeys(keys);
}

void show(const CStatisticsModel &model, const QList<const CStatisticsModel::Node *> &nodes, QTreeView *view)
{
    for (const CStatisticsModel::Node *node : nodes)
        view->expand(model.indexOf(node));
}

} // namespace StatisticsViewState

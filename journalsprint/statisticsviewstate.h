#pragma once

#include "journalsprint/cstatisticsmodel.h"

#include <QList>

class QTreeView;

// The statistics tree's open branches are the model's data (CStatisticsModel::expandedKeys);
// these carry them between the model and a view showing it.
namespace StatisticsViewState {

// Keeps in the model which of its nodes the view shows expanded.
void keep(CStatisticsModel *model, const QTreeView &view);
// Expands the nodes in the view.
void show(const CStatisticsModel &model, const QList<const CStatisticsModel::Node *> &nodes, QTreeView *view);

} // namespace StatisticsViewState

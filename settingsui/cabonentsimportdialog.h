#pragma once

#include <QDialog>
#include <QModelIndexList>
#include <memory>

namespace Ui {
class CAbonentsImportDialog;
}

class CAbonentsImportFilter;
class CAbonentsModel;

// The abonents of an import file with check boxes; Apply hands back the checked ones for
// the address book to take.
class CAbonentsImportDialog : public QDialog
{
    Q_OBJECT

public:
    explicit CAbonentsImportDialog(CAbonentsModel *model, QWidget *parent = nullptr);
    ~CAbonentsImportDialog() override;

    // The checked abonents as indexes of the model given, in its order.
    QModelIndexList checkedIndexes() const;
    CAbonentsImportFilter *filter() const { return m_filter; }

public slots:
    void done(int result) override;

private slots:
    void on_leFilter_textChanged(const QString &text);
    void on_chbxAll_toggled(bool checked);

private:
    void checkedChanged();

    std::unique_ptr<Ui::CAbonentsImportDialog> ui;
    CAbonentsImportFilter *m_filter;
};

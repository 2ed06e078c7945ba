#pragma once

#include <QDialog>

// The libraries the program is built with, their licences, and the text of the LGPLv3
// under which Qt is used.
class CThirdPartyDialog : public QDialog
{
    Q_OBJECT

public:
    explicit CThirdPartyDialog(QWidget *parent = nullptr);
};

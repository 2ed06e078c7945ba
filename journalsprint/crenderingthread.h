#pragma once

#include "journalsprint/cprintlayout.h"

#include <QDir>
#include <QMutex>
#include <QThread>
#include <memory>

class CPrintingPreviewDialog;

// Lays out and renders the preview's pages as "%1.png" in the render directory, from the
// snapshot and settings the dialog took when the thread was made; it never reads the
// dialog or the model afterwards. The first page is drawn as soon as it is laid out, so
// that the preview shows something at once, and again at the end with the page count.
class CRenderingThread : public QThread
{
    Q_OBJECT

public:
    explicit CRenderingThread(CPrintingPreviewDialog *dialog);

    // The finished layout, for printing; null until renderingDone.
    std::shared_ptr<const CPrintLayout> result() const;
    static QString pageFile(const QDir &dir, int page);

    static constexpr double previewDpi = 110.0;

signals:
    void pagesCounting(int estimate);
    void pageRendered(int page); // 1-based
    void renderingDone(int pages, const QString &error);

protected:
    void run() override;

private:
    QString renderPage(const CPrintLayout &layout, int page, const QString &pagesText) const;

    std::shared_ptr<const PrintingSnapshot> m_snapshot;
    PageSettings m_settings;
    QDir m_dir;
    mutable QMutex m_mutex;
    std::shared_ptr<const CPrintLayout> m_result;
};

/*
 * Opens capture files into timeline windows. open() reads the file into a CaptureSource and hands
 * it to a CaptureWindow that owns it. It then applies the session's settings, places the window
 * beside the terminal and shows it. openAll() runs open() over many paths and gathers the failures
 * into one report. The menu action asks for a file through a dialog that starts in the last folder
 * used. Each window deletes itself on close, and its source with it.
 */
#include "captureopener.h"

#include "capturesource.h"
#include "lastfolder.h"
#include "sessioncontroller.h"
#include "timelinewindow.h"

#include <QAction>
#include <QFileDialog>
#include <QFileInfo>
#include <QLocale>
#include <QMessageBox>
#include <QScreen>

#include <cstdio>
#include <memory>

namespace {

// A timeline over a capture it owns: the source outlives every reader the
// window has (the search, the model), and goes with the window.
class CaptureWindow : public TimelineWindow
{
public:
    CaptureWindow(std::unique_ptr<CaptureSource> source, QWidget *parent)
        : TimelineWindow(parent)
        , m_source(std::move(source))
    {
        // Closing deletes the window, and with it the source held in m_source.
        setAttribute(Qt::WA_DeleteOnClose, true);
        setWindowTitle(QStringLiteral("%1 (reading) - Timeline").arg(QFileInfo(m_source->path()).fileName()));
        // Progress from the source updates the title while the file is read.
        connect(m_source.get(), &CaptureSource::progress, this, &CaptureWindow::showProgress);
    }
    ~CaptureWindow() override
    {
        // Readers let go before the source is gone.
        setSource(nullptr);
    }

    CaptureSource *source() const { return m_source.get(); }

private:
    // In the title, which stays the opener's own while the window's status
    // line tells of the rows.
    void showProgress(qint64 done, qint64 total)
    {
        const QString name = QFileInfo(m_source->path()).fileName();
        // Once the source is no longer growing, the reading part goes and the plain title from
        // windowTitleFor stays.
        if (!m_source->isGrowing()) {
            setWindowTitle(CaptureOpener::windowTitleFor(m_source->path()));
            return;
        }
        // A zero total counts as all read; otherwise, for example, 3 MB done of 12 MB gives 25.
        const int percent = total > 0 ? int(done * 100 / total) : 100;
        setWindowTitle(QStringLiteral("%1 (reading, %2 % of %3) - Timeline")
                           .arg(name)
                           .arg(percent)
                           .arg(QLocale().formattedDataSize(total)));
    }

    std::unique_ptr<CaptureSource> m_source;
};

} // namespace

CaptureOpener::CaptureOpener(SessionController *session, QWidget *terminal)
    : QObject(terminal)
    , m_session(session)
    , m_terminal(terminal)
{
    setObjectName(QStringLiteral("captureOpener"));
    m_open = new QAction(QStringLiteral("Open Session..."), this);
    m_open->setObjectName(QStringLiteral("mnuOpenSession"));
    connect(m_open, &QAction::triggered, this, &CaptureOpener::openFromMenu);
    if (session)
        connect(session, &SessionController::openCaptureRequested, this, [this](const QString &path) {
            QString error;
            if (!open(path, &error))
                report(error, false);
        });
}

QString CaptureOpener::windowTitleFor(const QString &path)
{
    return QStringLiteral("%1 - Timeline").arg(QFileInfo(path).fileName());
}

TimelineWindow *CaptureOpener::open(const QString &path, QString *error)
{
    auto source = std::make_unique<CaptureSource>();
    // On failure the source is destroyed here and no window is made; `error` holds whatever the
    // source's open() put there.
    if (!source->open(path, error))
        return nullptr;
    // The raw pointer is kept because the unique_ptr moves into the window on the next line; the
    // window owns the source from then on.
    CaptureSource *reading = source.get();
    auto *window = new CaptureWindow(std::move(source), m_terminal);
    // The gap, framing and size the timeline was last used with.
    window->setSettings(m_session ? m_session->settings() : nullptr);
    window->setSource(reading);

    if (m_terminal) {
        // Beside the terminal window, each one a step further down.
        static int cascade = 0;
        const QRect frame = m_terminal->frameGeometry();
        QPoint at(frame.right() + 8 + 24 * (cascade % 8), frame.top() + 24 * (cascade % 8));
        ++cascade;
        if (const QScreen *screen = m_terminal->screen()) {
            const QRect room = screen->availableGeometry();
            const int width = std::max(window->width(), window->minimumSizeHint().width());
            // Too wide for the room on the right, the window is pulled left to end at the screen's
            // right edge, but never past its left edge.
            if (at.x() + width > room.right())
                at.setX(std::max(room.left(), room.right() - width));
            // Too tall for the room below, it goes to the top of the screen instead.
            if (at.y() + window->height() > room.bottom())
                at.setY(room.top());
        }
        window->move(at);
    }
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

QList<TimelineWindow *> CaptureOpener::openAll(const QStringList &paths, bool toStandardError)
{
    // Every file that can be opened is, before one box tells of the rest:
    // a box for each would hold the others back until it is answered.
    QList<TimelineWindow *> windows;
    QStringList errors;
    for (const QString &path : paths) {
        QString error;
        if (TimelineWindow *window = open(path, &error))
            windows.append(window);
        else
            errors << error;
    }
    // The errors are joined with newlines, which report() splits back into one line per file.
    if (!errors.isEmpty())
        report(errors.join(u'\n'), toStandardError);
    return windows;
}

void CaptureOpener::openFromMenu()
{
    QSettings *settings = m_session ? m_session->settings() : nullptr;
    const QString path = QFileDialog::getOpenFileName(
        m_terminal, QStringLiteral("Open Session"), LastFolder::Get(settings),
        QStringLiteral("Captures (*.pcapng *.pcap *.cap *.ntar);;pcapng files (*.pcapng);;pcap files (*.pcap *.cap);;"
                       "All files (*)"));
    // An empty path means the dialog was cancelled.
    if (path.isEmpty())
        return;
    // The folder is remembered even if opening then fails.
    LastFolder::Remember(settings, path);
    QString error;
    if (!open(path, &error))
        report(error, false);
}

void CaptureOpener::report(const QString &errors, bool toStandardError)
{
    const QStringList lines = errors.split(u'\n');
    if (toStandardError) {
        for (const QString &line : lines)
            std::fprintf(stderr, "portlark: cannot open %s\n", line.toLocal8Bit().constData());
        std::fflush(stderr);
    }
    // The box shows in both cases: a single error reads as one sentence, several are listed under
    // a heading.
    QMessageBox::warning(m_terminal, QStringLiteral("Open Session"),
                         lines.size() == 1 ? QStringLiteral("Cannot open %1").arg(lines.first())
                                           : QStringLiteral("Cannot open:\n%1").arg(errors));
}

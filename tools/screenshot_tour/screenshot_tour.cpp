/*
 * Drives the main window through a fixed script of steps, each a function that returns true once
 * done, and saves a PNG of the main window and of each dialog or message box the script brings up.
 * A 100 ms timer calls tick(), which runs the current step and moves on when that step returns
 * true. clock_ restarts at every advance, so each step's elapsed-time test counts from the moment
 * that step began. Dialogs are opened through queued calls because they run modally; the timer
 * keeps ticking inside their event loops, which lets later steps find, save and close them. The
 * last step closes the main window.
 */
#include "tools/screenshot_tour/screenshot_tour.h"

#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include "app/settings_store.h"
#include "chat/chat_session.h"
#include "chat/failure_texts.h"
#include "net/http_error.h"
#include "ui/gbk_text.h"
#include "ui/main_window.h"
#include "ui/message_box.h"
#include "ui/window_templates.h"
#include "util/encoding.h"

namespace qm::tools {
namespace {

using namespace qm::ui;

class Tour : public QObject {
public:
    // The window is the QObject parent, so the tour is deleted with it. The steps are built before
    // the timer starts, since tick() indexes into them.
    Tour(MainWindow& window, TourOptions options) : QObject(&window), window_(window), options_(std::move(options)) {
        build_steps();
        timer_.setInterval(100);
        connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
        clock_.start();
        timer_.start();
    }

private:
    using Step = std::function<bool()>;  // true once the step is done

    void tick() {
        // Should a step spin a nested event loop, the timer could fire inside it; busy_ makes such
        // a tick return at once instead of running steps out of order.
        if (busy_) return;
        busy_ = true;
        // A step that waits too long is given up, so the tour always ends.
        if (next_ < steps_.size() && clock_.elapsed() > 30000) {
            std::fprintf(stderr, "screenshot tour: step %zu timed out\n", next_);
            // A modal window left open by the stuck step is closed. The next step is then tried in
            // this same tick, since the check below sees the new index.
            close_modal();
            ++next_;
            clock_.restart();
        }
        if (next_ < steps_.size() && steps_[next_]()) {
            ++next_;
            clock_.restart();
        }
        busy_ = false;
    }

    bool save(QWidget* w, const char* name) {
        QPixmap shot;
        if (QScreen* screen = w->screen()) {
            const QRect r = w->frameGeometry();
            shot = screen->grabWindow(0, r.x(), r.y(), r.width(), r.height());
        }
        // The screen grab includes the window frame. When there is no screen or the grab yields
        // nothing, the widget renders itself, without the frame.
        if (shot.isNull()) shot = w->grab();
        const QString path = QDir(options_.dir).filePath(QString::fromUtf8(name));
        const bool ok = shot.save(path, "PNG");
        std::fprintf(stderr, "screenshot tour: %s %s\n", ok ? "saved" : "could not save",
                     path.toLocal8Bit().constData());
        // Always true, even when saving failed, so a bad path is reported but never stalls the
        // tour.
        return true;
    }

    static QWidget* modal(const char* id) {
        QWidget* w = QApplication::activeModalWidget();
        // Only a visible active modal widget counts, and only when its object name equals id; a
        // null id accepts whichever modal window is active.
        return (w && (!id || w->objectName() == QLatin1String(id)) && w->isVisible()) ? w : nullptr;
    }

    static void close_modal() {
        if (QWidget* w = QApplication::activeModalWidget()) w->close();
    }

    // Waits `ms` after the step began.
    Step pause(int ms) {
        // Since clock_ restarts when a step begins, pause(600) finishes 600 ms into its own step,
        // not into the tour.
        return [this, ms] { return clock_.elapsed() >= ms; };
    }

    // Opens a dialog with `open` (queued, since it runs modally), waits for the
    // modal window `id`, lets it paint, saves it and closes it.
    void dialog_steps(const char* id, const char* file, std::function<void()> open) {
        steps_.push_back([open] {
            // Queued so that this tick returns before open() enters the dialog's modal loop; the
            // step counts as done at once.
            QTimer::singleShot(0, open);
            return true;
        });
        steps_.push_back([this, id, file] {
            QWidget* w = modal(id);
            // Waits 400 ms so the dialog has painted before it is grabbed.
            if (!w || clock_.elapsed() < 400) return false;
            save(w, file);
            w->close();
            return true;
        });
        // The next step starts only after the modal loop has ended.
        steps_.push_back([] { return QApplication::activeModalWidget() == nullptr; });
    }

    void build_steps() {
        MainWindow& win = window_;
        // Gives the freshly shown window time to lay out and paint.
        steps_.push_back(pause(600));
        steps_.push_back([this, &win] {
            // The first shot is taken in local mode whatever the stored settings say.
            win.settings().use_local_backend = 1;
            win.update_title();
            win.update_placeholder();
            return save(&win, "00_first_window.png");
        });
        steps_.push_back([this, &win] {
            if (!options_.local_url.empty()) win.settings().local_base_url = options_.local_url;
            win.settings().use_local_backend = 1;
            win.settings().save_msg = 1;  // so the history browser has a row to show
            win.update_title();
            set_control_text(win.item(kQuestionBox), gbk("请用三句话介绍一下长城。"));
            win.session().start_exchange();
            return true;
        });
        steps_.push_back([this, &win] {
            const QString text = win.item<QPlainTextEdit>(kOutputBox)->toPlainText();
            // Waits for a partial answer: the exchange still running, at least five line breaks
            // and 1.5 s elapsed. If the answer ends before that, only the timeout ends this step.
            if (!win.session().running() || text.count(QChar('\n')) < 5 || clock_.elapsed() < 1500) return false;
            return save(&win, "01_main_window_answering.png");
        });
        steps_.push_back([&win] { return !win.session().running(); });
        steps_.push_back([this, &win] { return save(&win, "02_main_window_finished.png"); });

        // The first argument is the object name that modal() compares.
        dialog_steps("129", "03_settings_129.png", [&win] { win.open_settings(); });
        dialog_steps("131", "04_api_parameters_131.png", [&win] { win.run_command(kCmdApiParameters); });
        dialog_steps("137", "05_search_settings_137.png", [&win] { win.run_command(kCmdSearchSettings); });
        dialog_steps("138", "06_search_prompt_138.png", [&win] { win.run_command(kCmdSearchPrompt); });

        // The history browser, then its date window opened from the filter list.
        steps_.push_back([&win] {
            QTimer::singleShot(0, [&win] { win.run_command(kCmdHistory); });
            return true;
        });
        steps_.push_back([this] {
            QWidget* w = modal("130");
            if (!w || clock_.elapsed() < 500) return false;
            save(w, "07_history_130.png");
            // Chosen as a user would: the list acts on activation.
            if (auto* filter = w->findChild<QComboBox*>(QStringLiteral("1016"))) {
                // setCurrentIndex emits no activated signal, so it is emitted by hand.
                filter->setCurrentIndex(2);
                emit filter->activated(2);
            }
            return true;
        });
        steps_.push_back([this] {
            // The date window is looked for by name among the top-level windows rather than
            // through modal(). Once it is found and 400 ms have passed, it is saved and closed,
            // then the history browser behind it is closed.
            for (QWidget* top : QApplication::topLevelWidgets()) {
                if (top->objectName() == QLatin1String("154") && top->isVisible() && clock_.elapsed() > 400) {
                    save(top, "08_date_query_154.png");
                    top->close();
                    if (QWidget* history = modal("130")) history->close();
                    return true;
                }
            }
            return false;
        });
        // Waits until both windows are gone.
        steps_.push_back([] { return QApplication::activeModalWidget() == nullptr; });

        dialog_steps("100", "09_about_100.png", [&win] { win.run_command(kCmdAbout); });

        // A message box: the multi-turn notice.
        steps_.push_back([&win] {
            // Clicked through a queued call, since the click brings up a modal message box.
            QTimer::singleShot(0, [&win] { win.item<QAbstractButton>(kMultiTurnBox)->click(); });
            return true;
        });
        steps_.push_back([this] {
            QWidget* w = modal(nullptr);
            if (!w || clock_.elapsed() < 400) return false;
            save(w, "10_message_box.png");
            w->close();
            return true;
        });
        // With the stand-in cloud service: deep thinking and a follow-up
        // question in the multi-turn conversation switched on above.
        if (!options_.cloud_url.empty()) {
            const std::string cloud_url = options_.cloud_url;
            steps_.push_back([&win, cloud_url] {
                // Waits for the message box to be closed before switching to the cloud backend.
                if (QApplication::activeModalWidget()) return false;
                win.settings().cloud_base_url = cloud_url;
                // A key is filled in only when none is set, so the exchange does not stop for a
                // missing key.
                if (win.settings().cloud_api_key.empty()) win.settings().cloud_api_key = "sk-screenshot";
                win.settings().use_local_backend = 0;
                win.update_title();
                // Cleared so the conversation holds only the two questions below, the second a
                // follow-up to the first.
                win.session().clear_context();
                win.item<QAbstractButton>(kDeepThinkingBox)->click();
                return true;
            });
            for (const char* question : {"长城有多长？", "那它最早修建于什么时候？"}) {
                steps_.push_back([&win, question] {
                    set_control_text(win.item(kQuestionBox), gbk(question));
                    win.session().start_exchange();
                    return true;
                });
                steps_.push_back([&win] { return !win.session().running(); });
            }
            // The && skips the save until 300 ms have passed, so the last reply has painted.
            steps_.push_back(
                [this, &win] { return clock_.elapsed() >= 300 && save(&win, "11_main_window_cloud_follow_up.png"); });
        }

        failure_steps();

        // Closing the main window ends its exec() call in main and with it the program.
        steps_.push_back([&win] {
            if (QApplication::activeModalWidget()) return false;
            win.close();
            return true;
        });
    }

    // Saves the modal message box that `start` brings up, then closes it.
    void message_steps(const char* file, std::function<void()> start) {
        steps_.push_back([start] {
            // Waits until no modal window is left over from an earlier step.
            if (QApplication::activeModalWidget()) return false;
            QTimer::singleShot(0, start);
            return true;
        });
        steps_.push_back([this, file] {
            QWidget* w = modal(nullptr);
            if (!w || clock_.elapsed() < 400) return false;
            save(w, file);
            w->close();
            return true;
        });
    }

    // What the user sees when a question cannot succeed: a refused local
    // server and a missing cloud key for real, an error reply of the stand-in
    // cloud service when the tour is given one (--error-url), and the text
    // of every other request failure.
    void failure_steps() {
        MainWindow& win = window_;
        message_steps("12_failure_refused_local.png", [&win] {
            win.settings().use_local_backend = 1;
            // A local address where the tour expects no server to listen, so the request fails
            // with a refused connection.
            win.settings().local_base_url = "http://127.0.0.1:9";
            win.update_title();
            set_control_text(win.item(kQuestionBox), gbk("本地模型服务没有启动时会怎样？"));
            win.session().start_exchange();
        });
        // Waits for the failed exchange to end before the main window is saved showing its state.
        steps_.push_back([&win] { return !win.session().running(); });
        steps_.push_back([this, &win] { return clock_.elapsed() >= 300 && save(&win, "13_after_refused_local.png"); });
        message_steps("14_missing_cloud_key.png", [&win] {
            win.settings().use_local_backend = 0;
            win.settings().cloud_api_key.clear();
            win.update_title();
            // The key was cleared just above, so starting an exchange brings up the missing-key
            // message box.
            win.session().clear_context();
            win.update_placeholder();
            win.session().start_exchange();
        });
        steps_.push_back([this] {
            // The tour expects the settings window to open once that message box is closed; the
            // settings window is saved and closed in turn.
            QWidget* w = modal("129");
            if (!w || clock_.elapsed() < 400) return false;
            save(w, "15_settings_opened_for_the_key.png");
            w->close();
            return true;
        });
        steps_.push_back([this, &win] {
            if (QApplication::activeModalWidget() || clock_.elapsed() < 300) return false;
            return save(&win, "16_first_window_cloud_without_key.png");
        });
        if (!options_.error_url.empty()) {
            const std::string error_url = options_.error_url;
            steps_.push_back([&win, error_url] {
                win.settings().cloud_base_url = error_url;
                // A wrong key, so the error service answers both questions below with error
                // replies.
                win.settings().cloud_api_key = "sk-wrong";
                set_control_text(win.item(kQuestionBox), gbk("长城有多长？"));
                win.session().start_exchange();
                return true;
            });
            steps_.push_back([&win] { return !win.session().running(); });
            steps_.push_back([&win] {
                set_control_text(win.item(kQuestionBox), gbk("再试一次"));
                win.session().start_exchange();
                return true;
            });
            steps_.push_back([&win] { return !win.session().running(); });
            steps_.push_back([this, &win] { return clock_.elapsed() >= 300 && save(&win, "17_error_replies.png"); });
        }
        // One request failure to show: the error, its detail text, the address and whether the
        // local backend was in use, all passed to request_failure_text.
        struct Shown {
            HttpError error;
            const char* detail;
            const char* address;
            bool local;
        };
        static constexpr Shown kShown[] = {
            {HttpError::BadUrl, "", "ftp://127.0.0.1", false},
            {HttpError::ConnectionRefused, "", "https://api.deepseek.com:443", false},
            {HttpError::NameNotResolved, "", "https://api.deepseek.con:443", false},
            {HttpError::ConnectTimeout, "", "https://api.deepseek.com:443", false},
            {HttpError::ReceiveTimeout, "", "http://127.0.0.1:11434", true},
            {HttpError::CertificateRejected, "expired", "https://chat.example:443", false},
            {HttpError::CertificateRejected, "wrong name", "https://chat.example:443", false},
            {HttpError::CertificateRejected, "unknown issuer", "https://10.0.0.5:8443", false},
            {HttpError::CertificateRejected, "other: unsupported certificate purpose", "https://chat.example:443",
             false},
            {HttpError::TlsError, "", "https://127.0.0.1:11434", true},
            {HttpError::PeerClosed, "", "https://api.deepseek.com:443", false},
            {HttpError::SocketError, "", "https://api.deepseek.com:443", false},
            {HttpError::BadHeader, "", "http://127.0.0.1:8080", true},
            {HttpError::BodyTooLarge, "", "https://api.deepseek.com:443", false},
            {HttpError::UnsupportedUpgrade, "", "https://api.deepseek.com:443", false},
            {HttpError::InvalidHeaderValue, "", "https://api.deepseek.com:443", false},
            {HttpError::ProxyUnreachable, "", "https://api.deepseek.com:443", false},
            {HttpError::ProxyAuthRequired, "", "https://api.deepseek.com:443", false},
            {HttpError::ProxyRefused, "", "https://api.deepseek.com:443", false},
            {HttpError::ProxyAuthFailed, "", "https://api.deepseek.com:443", false},
            {HttpError::ProxyBadReply, "", "https://api.deepseek.com:443", false},
            {HttpError::BadProxyUrl, "", "https://api.deepseek.com:443", false},
        };
        for (std::size_t i = 0; i < std::size(kShown); ++i) {
            const Shown& shown = kShown[i];
            // Example: row 6 (CertificateRejected with "wrong name") is named 26_failure_, then
            // the error's to_string name, then _wrong and .png. Only the first five characters of
            // a detail are kept.
            names_.push_back(std::to_string(20 + i) + "_failure_" + std::string(to_string(shown.error)) +
                             (shown.detail[0] ? "_" + std::string(shown.detail).substr(0, 5) : std::string()) + ".png");
            // Spaces and colons become underscores wherever they appear in the name.
            for (char& c : names_.back()) {
                if (c == ' ' || c == ':') c = '_';
            }
            // message_steps keeps only the const char* of each name. The deque leaves earlier
            // strings in place as more are added, where a vector could move them.
            message_steps(names_.back().c_str(), [&win, shown] {
                ui::show_message(&win, request_failure_text(shown.error, shown.detail, shown.address, shown.local),
                                 ui::MessageIcon::Stop);
            });
        }
    }

    MainWindow& window_;
    TourOptions options_;
    QTimer timer_;
    QElapsedTimer clock_;
    std::vector<Step> steps_;
    std::deque<std::string> names_;  // file names the steps point into
    // Index of the step being waited on; it equals the step count once the tour is over.
    size_t next_ = 0;
    bool busy_ = false;
};

}  // namespace

void start_screenshot_tour(MainWindow& window, const TourOptions& options) {
    // Creates the output directory and any missing parents; if that fails, each save only reports
    // the failure.
    QDir().mkpath(options.dir);
    // Returns at once; the steps run once the window's event loop drives the timer.
    new Tour(window, options);  // owned by the window
}

}  // namespace qm::tools

#include "tools/screenshot_tour/screenshot_tour.h"

#include <cstdio>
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
#include "ui/gbk_text.h"
#include "ui/main_window.h"
#include "ui/window_templates.h"
#include "util/encoding.h"

namespace qm::tools {
namespace {

using namespace qm::ui;

class Tour : public QObject {
public:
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
        if (busy_) return;
        busy_ = true;
        // A step that waits too long is given up, so the tour always ends.
        if (next_ < steps_.size() && clock_.elapsed() > 30000) {
            std::fprintf(stderr, "screenshot tour: step %zu timed out\n", next_);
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
        if (shot.isNull()) shot = w->grab();
        const QString path = QDir(options_.dir).filePath(QString::fromUtf8(name));
        const bool ok = shot.save(path, "PNG");
        std::fprintf(stderr, "screenshot tour: %s %s\n", ok ? "saved" : "could not save",
                     path.toLocal8Bit().constData());
        return true;
    }

    static QWidget* modal(const char* id) {
        QWidget* w = QApplication::activeModalWidget();
        return (w && (!id || w->objectName() == QLatin1String(id)) && w->isVisible()) ? w : nullptr;
    }

    static void close_modal() {
        if (QWidget* w = QApplication::activeModalWidget()) w->close();
    }

    // Waits `ms` after the step began.
    Step pause(int ms) {
        return [this, ms] { return clock_.elapsed() >= ms; };
    }

    // Opens a dialog with `open` (queued, since it runs modally), waits for the
    // modal window `id`, lets it paint, saves it and closes it.
    void dialog_steps(const char* id, const char* file, std::function<void()> open) {
        steps_.push_back([open] {
            QTimer::singleShot(0, open);
            return true;
        });
        steps_.push_back([this, id, file] {
            QWidget* w = modal(id);
            if (!w || clock_.elapsed() < 400) return false;
            save(w, file);
            w->close();
            return true;
        });
        steps_.push_back([] { return QApplication::activeModalWidget() == nullptr; });
    }

    void build_steps() {
        MainWindow& win = window_;
        steps_.push_back(pause(600));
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
            if (!win.session().running() || text.count(QChar('\n')) < 5 || clock_.elapsed() < 1500) return false;
            return save(&win, "01_main_window_answering.png");
        });
        steps_.push_back([&win] { return !win.session().running(); });
        steps_.push_back([this, &win] { return save(&win, "02_main_window_finished.png"); });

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
                filter->setCurrentIndex(2);
                emit filter->activated(2);
            }
            return true;
        });
        steps_.push_back([this] {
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
        steps_.push_back([] { return QApplication::activeModalWidget() == nullptr; });

        dialog_steps("100", "09_about_100.png", [&win] { win.run_command(kCmdAbout); });

        // A message box: the multi-turn notice.
        steps_.push_back([&win] {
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
                if (QApplication::activeModalWidget()) return false;
                win.settings().cloud_base_url = cloud_url;
                if (win.settings().cloud_api_key.empty()) win.settings().cloud_api_key = "sk-screenshot";
                win.settings().use_local_backend = 0;
                win.update_title();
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
            steps_.push_back(
                [this, &win] { return clock_.elapsed() >= 300 && save(&win, "11_main_window_cloud_follow_up.png"); });
        }

        steps_.push_back([&win] {
            if (QApplication::activeModalWidget()) return false;
            win.close();
            return true;
        });
    }

    MainWindow& window_;
    TourOptions options_;
    QTimer timer_;
    QElapsedTimer clock_;
    std::vector<Step> steps_;
    size_t next_ = 0;
    bool busy_ = false;
};

}  // namespace

void start_screenshot_tour(MainWindow& window, const TourOptions& options) {
    QDir().mkpath(options.dir);
    new Tour(window, options);  // owned by the window
}

}  // namespace qm::tools

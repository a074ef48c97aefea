/*
 * Starts a tools/ script under python3 through QProcess and waits up to 10 s for it to start. It
 * then waits up to 100 rounds of 200 ms for the first line and parses that line as the port. Any
 * failure leaves port_ at 0, which started() reports as false. The destructor asks the process to
 * terminate and waits 5 s, then kills it and waits again.
 */
#include "fake_server.h"

namespace qm::test {

FakeServer::FakeServer(const std::string& script, const std::vector<std::string>& args) {
    QStringList arguments;
    arguments << QString::fromStdString(std::string(QM_UI_TOOLS_DIR) + "/" + script) << "--port"
              << "0"
              << "--lifetime"
              << "300";
    for (const std::string& a : args) arguments << QString::fromStdString(a);
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.start(QStringLiteral("python3"), arguments);
    if (!process_.waitForStarted(10000)) return;
    // The first line is the port, written once the server listens.
    for (int attempt = 0; attempt < 100 && !process_.canReadLine(); ++attempt) {
        // Gives up early when nothing arrived and the process is no longer running, so a failed
        // start does not spend the full 20 s.
        if (!process_.waitForReadyRead(200) && process_.state() != QProcess::Running) return;
    }
    if (process_.canReadLine()) port_ = QString::fromUtf8(process_.readLine()).trimmed().toInt();
}

FakeServer::~FakeServer() {
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        // kill is only a fallback when SIGTERM did not end the process within 5 s.
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
}

std::string FakeServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

}  // namespace qm::test

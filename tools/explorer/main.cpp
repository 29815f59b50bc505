// sorvik-explorer [--bind ADDR] [--port N] [--allow-remote] [--open] [--module PATH]: serves the
// page until SIGTERM or SIGINT. The first line on stdout is the URL to open.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <CLI/CLI.hpp>
#include <iostream>
#include <thread>

#include "common/malloc_arenas.h"
#include "common/signal_mask.h"
#include "explorer_server.h"

extern char** environ;

namespace {

// Owns the attributes of one spawn.
class CSpawnAttributes {
  public:
    CSpawnAttributes() { posix_spawnattr_init(&m_attributes); }
    ~CSpawnAttributes() { posix_spawnattr_destroy(&m_attributes); }
    CSpawnAttributes(const CSpawnAttributes&) = delete;
    CSpawnAttributes& operator=(const CSpawnAttributes&) = delete;
    posix_spawnattr_t* Get() { return &m_attributes; }

  private:
    posix_spawnattr_t m_attributes;
};

// The desktop's browser; a failure to start one only leaves the user to open the URL. It gets
// the signals that this program blocks for its own stop, and a thread that reaps it.
void OpenBrowser(const std::string& url) {
    std::string program = "xdg-open";
    char* argv[] = {program.data(), const_cast<char*>(url.c_str()), nullptr};
    CSpawnAttributes attributes;
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(attributes.Get(), &none);
    posix_spawnattr_setflags(attributes.Get(), POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, attributes.Get(), argv, environ) != 0) {
        std::cerr << "sorvik-explorer: cannot start xdg-open; open the URL by hand\n";
        return;
    }
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
}

}  // namespace

int main(int argc, char** argv) {
    sorvik::common::LimitMallocArenas();
    CLI::App app{"sorvik-explorer: the controllers in a web page"};
    sorvik::explorer::CServerOptions options;
    bool open = false;
    std::string module;
    app.add_option("--bind", options.bind, "the IPv4 address to listen on")->capture_default_str();
    app.add_option("--port", options.port, "the port; 0 picks a free one")->capture_default_str();
    app.add_flag("--allow-remote", options.allowRemote,
                 "listen on an address others can reach: anyone with the URL can write");
    app.add_flag("--open", open, "open the page in the desktop's browser");
    app.add_option("--module", module, "the component's module file, in place of the registered");
    CLI11_PARSE(app, argc, argv);

    sorvik::explorer::RaiseDescriptorLimit();
    const sigset_t stop = sorvik::common::BlockStopSignals();
    try {
        sorvik::explorer::CEventHub events;
        sorvik::explorer::CControllers controllers(
            module.empty() ? sorvik::Plc::Registered() : sorvik::Plc::FromModule(module), events);
        sorvik::explorer::CExplorerServer server(controllers, events, options);
        std::cout << server.Url() << std::endl;
        if (!sorvik::explorer::IsLoopback(options.bind))
            std::cerr << "sorvik-explorer: listening on " << options.bind
                      << ": anyone who has the URL can read and write the controllers\n";
        if (open)
            OpenBrowser(server.Url());
        int signal = 0;
        sigwait(&stop, &signal);
        // The calls that wait on controllers answer now, so that the server's workers end.
        controllers.Stop();
    } catch (const std::exception& e) {
        std::cerr << "sorvik-explorer: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

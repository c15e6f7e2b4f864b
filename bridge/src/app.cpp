#include "app.hpp"

#include "bridge.hpp"
#include "adb_terminal.hpp"
#include "app_icons.hpp"
#include "common/random.hpp"
#include "constants.hpp"
#include "desktop_mirror.hpp"
#include "device_api.hpp"
#include "frame_routes.hpp"
#include "http_server.hpp"
#include "logging.hpp"
#include "open_browser.hpp"
#include "pairing.hpp"
#include "runtime_file.hpp"
#include "session_api.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <csignal>
#include <iostream>

namespace calvorinth::bridge {

void add_routes(Router& router) {
    add_frame_routes(router);
    add_device_routes(router);
    add_icon_routes(router);
    add_pairing_routes(router);
    add_terminal_routes(router);
    add_desktop_mirror_routes(router);
    add_session_routes(router);
}

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace {

asio::awaitable<void> maintenance_loop(Bridge& bridge) {
    asio::steady_timer timer(bridge.executor());
    while (true) {
        timer.expires_after(kMaintenanceInterval);
        co_await timer.async_wait(asio::use_awaitable);
        try {
            co_await bridge.maintain();
        } catch (const boost::system::system_error& failure) {
            if (failure.code() == asio::error::operation_aborted) throw;
            log::error(std::string("maintenance: ") + failure.what());
        } catch (const std::exception& failure) {
            log::error(std::string("maintenance: ") + failure.what());
        }
    }
}

class Program {
public:
    Program(asio::io_context& io, BridgeConfig config)
        : io_(io), bridge_(io.get_executor(), std::move(config), secure_token()), server_(bridge_, router_) {
        add_routes(router_);
        bridge_.request_shutdown = [this](std::chrono::milliseconds delay) { shutdown_after(delay); };
    }

    // Start-up hooks, then the listening socket. False when start-up failed (shutdown already begun).
    bool start() {
        asio::co_spawn(io_, maintenance_loop(bridge_),
                       asio::bind_cancellation_slot(maintenance_cancel_.slot(), asio::detached));
        if (auto dir = bridge_.config().state_dir) {
            if (auto ec = write_runtime_file(*dir, current_process_id(), bridge_.token())) {
                log::error("runtime.json tidak dapat ditulis: " + ec.message());
                shutdown_after(std::chrono::milliseconds(0), 1);
                return false;
            }
        }
        if (bridge_.config().open_browser) {
            auto timer = std::make_shared<asio::steady_timer>(io_, kBrowserDelay);
            timer->async_wait([this, timer](boost::system::error_code ec) {
                if (!ec && !stopping_) open_browser(io_.get_executor(), "http://127.0.0.1:8766");
            });
        }
        try {
            server_.listen({asio::ip::make_address(std::string(kListenAddress)), kPort});
        } catch (const boost::system::system_error& failure) {
            log::error("Port 8766 tidak dapat dibuka (" + std::string(failure.what()) +
                       "). Mungkin penghubung lain sudah berjalan.");
            shutdown_after(std::chrono::milliseconds(0), 1);
            return false;
        }
        asio::co_spawn(io_, server_.accept_loop(), asio::detached);
        await_signal();
        return true;
    }

    int status() const { return status_; }

private:
    // The first Ctrl+C stops the bridge; a second one cuts short the wait for requests still in
    // progress (the rest of the shutdown runs as usual).
    void await_signal() {
        signals_.async_wait([this](boost::system::error_code ec, int) {
            if (ec) return;
            if (!stopping_) {
                shutdown_after(std::chrono::milliseconds(0));
            } else {
                log::info("Penghubung dihentikan tanpa menunggu permintaan yang masih berjalan.");
                server_.cut_drain_short();
            }
            await_signal();
        });
    }

    void shutdown_after(std::chrono::milliseconds delay, int status = 0) {
        if (stopping_) return;
        stopping_ = true;
        status_ = status;
        asio::co_spawn(io_, shutdown(delay), asio::detached);
    }

    asio::awaitable<void> shutdown(std::chrono::milliseconds delay) {
        if (delay.count() > 0) {
            asio::steady_timer timer(io_, delay);
            co_await timer.async_wait(asio::use_awaitable);
        }
        log::info("Penghubung berhenti.");
        server_.stop_accepting();
        // Session WebSockets never end by themselves: closing them first keeps the drain short,
        // so the bridge stops well within the launcher's grace period.
        co_await bridge_.close_session_sockets();
        co_await close_terminals(bridge_);
        co_await stop_desktop_mirror(bridge_);
        co_await server_.drain(kShutdownGrace);
        maintenance_cancel_.emit(asio::cancellation_type::terminal);
        co_await bridge_.close_session_sockets();
        co_await bridge_.close_all_sessions();
        if (auto dir = bridge_.config().state_dir) remove_runtime_file(*dir, current_process_id());
        signals_.cancel();
        io_.stop();
    }

    asio::io_context& io_;
    Router router_;
    Bridge bridge_;
    HttpServer server_;
    asio::cancellation_signal maintenance_cancel_;
#ifdef SIGBREAK
    asio::signal_set signals_{io_, SIGINT, SIGTERM, SIGBREAK};
#else
    asio::signal_set signals_{io_, SIGINT, SIGTERM};
#endif
    bool stopping_ = false;
    int status_ = 0;
};

}  // namespace

int run_bridge(const fs::path& root) {
    BridgeConfig config = BridgeConfig::from_environment(root);
    log::open(root / "bridge.log");

    std::error_code ec;
    if (!fs::is_regular_file(config.adb, ec)) {
        std::cout << text::kAdbMissing << ' ' << config.adb.string() << " \n" << text::kAdbMissingHint << std::endl;
        return 1;
    }
    if (!fs::is_regular_file(root / std::string(kServerComponent), ec)) {
        std::cout << text::kServerMissing << std::endl;
        return 1;
    }
    std::cout << text::kWelcome << std::endl;

    asio::io_context io(1);
    Program program(io, std::move(config));
    program.start();
    io.run();
    return program.status();
}

}  // namespace calvorinth::bridge

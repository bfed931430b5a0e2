#include "app/shutdown_signal.h"

#include <csignal>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>

namespace zelvane::app {

struct ShutdownSignal::Impl {
  boost::asio::io_context io;
  boost::asio::signal_set signals{io, SIGINT, SIGTERM};
};

ShutdownSignal::ShutdownSignal() : impl_(std::make_unique<Impl>()) {}
ShutdownSignal::~ShutdownSignal() = default;

namespace {

// The conventional name of a signal number.
std::string SignalName(int signal) {
  switch (signal) {
    case SIGINT: return "interrupt";
    case SIGTERM: return "terminated";
    default: return "signal " + std::to_string(signal);
  }
}

}  // namespace

std::string ShutdownSignal::Wait(std::stop_token stop, const common::LoggerPtr& log) {
  std::string reason;
  impl_->signals.async_wait([&](const boost::system::error_code& error, int signal) {
    if (error || !reason.empty()) return;
    const std::string name = SignalName(signal);
    log->Info("Received signal, shutting down", common::String("signal", name));
    reason = "signal: " + name;
  });
  std::stop_callback on_cancel(stop, [this, &reason, &log] {
    boost::asio::post(impl_->io, [this, &reason, &log] {
      if (!reason.empty()) return;
      log->Info("Service context cancelled, shutting down");
      reason = "service context cancelled";
      impl_->signals.cancel();
    });
  });
  impl_->io.run();
  impl_->io.restart();
  return reason;
}

}  // namespace zelvane::app

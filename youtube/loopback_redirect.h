#pragma once

#include <QByteArray>
#include <QEventLoop>
#include <QPointer>
#include <QTcpServer>
#include <QTimer>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/context.h"
#include "app/error.h"

class QTcpSocket;

namespace vantrel {

// The most a browser's request line and headers may hold, cookies for 127.0.0.1 included.
inline constexpr qsizetype redirectRequestLimit = 64 * 1024;

// The listener on 127.0.0.1 that takes the browser's redirect of one sign-in. The first request
// whose head arrives whole (or outgrows the size limit) decides the outcome, with the code or why
// there is none, and is answered with a line of plain text; nothing after it is answered. Each
// connection is read on its own, so one that sends nothing holds up no other; it is dropped once
// the time limit for its head has passed, without deciding anything.
//
// It goes through three phases in one event loop of its own: listening until a request decides
// or the context ends, then letting the deciding answer out (at most a short while, whatever the
// context says), then over.
//
// Threading: made, used and destroyed on one thread, which may be one that Qt did not start;
// waitForCode() runs that thread's events. The context may end from any thread.
class LoopbackRedirect {
 public:
  LoopbackRedirect(std::string state, std::chrono::milliseconds headLimit);
  ~LoopbackRedirect();
  LoopbackRedirect(const LoopbackRedirect&) = delete;
  LoopbackRedirect& operator=(const LoopbackRedirect&) = delete;

  // Listens on a free port; the redirect address, "http://127.0.0.1:<port>".
  Result<std::string> listen();
  // Stops listening; nothing more is accepted.
  void close();
  // The code of the deciding request, or why there is none, or the context's error when it ends
  // first. Then listening stops, the answer is let out and every connection is closed.
  Result<std::string> waitForCode(const Context& ctx);

 private:
  enum class Phase { listening, answering, over };

  void accept();
  void read(QTcpSocket* socket, QByteArray& head);
  void decide(QTcpSocket* socket, Result<std::string> outcome, int status);
  void cancelled();
  void end();
  void hangUp();

  // First, so that a thread Qt did not start has its event dispatcher before the server exists.
  QEventLoop loop_;
  QTcpServer server_;
  QTimer answerLimit_;
  std::string state_;
  std::chrono::milliseconds headLimit_;
  Phase phase_ = Phase::listening;
  std::vector<QPointer<QTcpSocket>> sockets_;
  QPointer<QTcpSocket> answered_;
  std::optional<Result<std::string>> outcome_;
};

// The code that a request head (request line and headers, without the blank line that ends
// them) carries for `state`, or why it carries none.
Result<std::string> codeFromRequestHead(const QByteArray& head, const std::string& state);

}  // namespace vantrel

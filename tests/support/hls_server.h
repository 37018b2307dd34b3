#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>

class QThread;

namespace vantrel::testing {

// A VOD served on 127.0.0.1 as a video CDN serves it over HLS: a master playlist that names one
// 1080p variant, that variant's media playlist and its MPEG-TS segments, all read from a folder
// that ffmpeg's HLS muxer filled ("index.m3u8" and its segments). Like a CDN it holds each
// connection to a rate of its own and all of them together to a total, and it keeps a connection
// open for the next request unless the client asks it to close.
//
// Threading: made and destroyed on one thread; it serves on a thread of its own. The figures
// may be read from any thread.
class HlsServer {
 public:
  struct Limits {
    double perConnection = 4e6;  // bytes per second
    double total = 32e6;
    // Each answer starts this long after its request, as a distant server's does.
    double firstByteSeconds = 0;
  };

  HlsServer(std::filesystem::path folder, Limits limits);
  ~HlsServer();
  HlsServer(const HlsServer&) = delete;
  HlsServer& operator=(const HlsServer&) = delete;

  // Empty when it could not listen.
  QString masterUrl() const;

  // The figures of what was served since the start or the last resetFigures().
  struct Figures {
    int open = 0;        // connections open now
    int accepted = 0;    // connections taken
    int mostAtOnce = 0;  // connections open at once, at the most
    int segments = 0;    // segments served whole
    std::int64_t segmentBytes = 0;
    // From the first segment asked for to the last segment byte sent.
    std::chrono::duration<double> transfer{};
  };
  Figures figures() const;
  void resetFigures();

 private:
  class Server;
  std::unique_ptr<QThread> thread_;
  Server* server_ = nullptr;  // lives on thread_
  quint16 port_ = 0;
};

}  // namespace vantrel::testing

/*
 * Turns chunks of bytes of any size into whole lines for a handler. feed() passes complete lines
 * on directly from the chunk and keeps only an unfinished one in pending_, which a later chunk
 * completes or finish() flushes. The first line over the limit sets err_, which stops delivery and
 * becomes the result of finish(); streamLines() drives both from a reader it pulls.
 */
#include "tools/line_splitter.h"

#include <vector>

namespace vantrel {

void LineSplitter::feed(const char* data, size_t size) {
  if (err_) {
    return;  // drained: the writer keeps going, nobody listens
  }
  std::string_view chunk(data, size);
  while (!chunk.empty()) {
    const size_t nl = chunk.find('\n');
    if (nl == std::string_view::npos) {
      pending_.append(chunk);
      // Checked before any LF arrives, so that a line without end cannot grow the buffer.
      if (pending_.size() > maxLineBytes + 1) {  // one more for a CR that may come
        err_ = errorf("output line longer than {} bytes", maxLineBytes);
        pending_.clear();
      }
      return;
    }
    if (pending_.empty()) {
      deliver(chunk.substr(0, nl));
    } else {
      pending_.append(chunk.substr(0, nl));
      deliver(pending_);
      pending_.clear();
    }
    if (err_) {
      return;
    }
    chunk.remove_prefix(nl + 1);
  }
}

void LineSplitter::deliver(std::string_view line) {
  // With the limit at 1048576, a line of 1048577 bytes passes only if its last byte is the CR
  // removed below.
  if (line.size() > maxLineBytes + 1 || (line.size() == maxLineBytes + 1 && line.back() != '\r')) {
    err_ = errorf("output line longer than {} bytes", maxLineBytes);
    return;
  }
  if (!line.empty() && line.back() == '\r') {
    line.remove_suffix(1);
  }
  handler_(std::string(line));
}

Result<void> LineSplitter::finish() {
  if (!err_ && !pending_.empty()) {
    deliver(pending_);
    pending_.clear();
  }
  if (err_) {
    return Unexpected(*err_);
  }
  return {};
}

Result<void> streamLines(const ByteReader& reader, const LineHandler& handler) {
  if (!reader || !handler) {
    return Unexpected(Error("missing reader or line handler"));
  }
  LineSplitter splitter(handler);
  std::vector<char> buf(64 * 1024);
  for (;;) {
    ASSIGN_OR_RETURN(auto n, reader(buf.data(), buf.size()));
    if (n == 0) {
      return splitter.finish();
    }
    splitter.feed(buf.data(), n);
    if (splitter.failed()) {
      return splitter.finish();  // a too-long line ends the reading at once
    }
  }
}

}  // namespace vantrel

// Lines per second through runStreaming from a child printing 1,000,000 short lines, beside the
// same child with its output sent to /dev/null.
#include <QCoreApplication>

#include <chrono>
#include <cstdio>

#include "tools/process.h"

using namespace vantrel;

namespace {

constexpr int lineCount = 1'000'000;
constexpr int rounds = 5;

template <class F>
double bestSeconds(F run) {
  // The first round replaces this start value. The fastest round counts, because other load on the
  // machine can only add time to a run.
  double best = 1e9;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const Context ctx = Context::background();
  const std::vector<std::string> args = {std::to_string(lineCount)};

  long delivered = 0;
  const double streamed = bestSeconds([&] {
    // Each round counts from zero; otherwise the second round would end at 2,000,000 and fail the
    // check below.
    delivered = 0;
    auto r = runStreaming(newCommand(ctx, "seq", args), [&](const std::string&) { ++delivered; });
    // A run that loses or splits lines must not count as a fast one, so the number of lines has to
    // match exactly.
    if (!r || delivered != lineCount) {
      std::fprintf(stderr, "streaming run failed (%ld lines)\n", delivered);
      std::exit(1);
    }
  });
  const double devNull = bestSeconds([&] {
    std::string errorOutput;
    // Starts the same child with the same arguments, but without a function called for each line,
    // so the difference to the run above is the price of delivering lines.
    auto r = runCapturingStderr(newCommand(ctx, "seq", args), nullptr, errorOutput);
    if (!r) {
      std::fprintf(stderr, "baseline run failed\n");
      std::exit(1);
    }
  });
  std::printf("child: seq %d (best of %d runs)\n", lineCount, rounds);
  // The division is done in double: 0.5 s for the 1,000,000 lines gives 2,000,000 lines/s.
  std::printf("runStreaming:        %.3f s  %.0f lines/s\n", streamed, lineCount / streamed);
  std::printf("output to /dev/null: %.3f s  %.0f lines/s\n", devNull, lineCount / devNull);
  std::printf("runner overhead:     %.3f s  (%.1fx the child alone)\n", streamed - devNull,
              streamed / devNull);
  return 0;
}

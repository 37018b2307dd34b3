#include "tools/ytdlp.h"

#include "tools/tool_paths.h"

namespace vantrel {

Command ytdlpCommand(const Context& ctx, const Config& cfg, const fs::path& managedBin,
                     std::vector<std::string> args) {
  Command cmd = newCommand(ctx, resolveYtdlp(cfg, managedBin), std::move(args));
  cmd.silenceLimit = ctx.silenceLimit().value_or(ytdlpSilenceLimit);
  return cmd;
}

Error ytdlpFailure(std::string_view step, const Error& err) {
  if (is(err, errSilent)) {
    return wrapf(err, "yt-dlp stopped responding ({})", err);
  }
  return wrapf(err, "{}: {}", step, err);
}

}  // namespace vantrel

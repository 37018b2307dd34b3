#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/config.h"
#include "app/context.h"
#include "app/folders.h"
#include "app/logger.h"
#include "vods/bookkeeping.h"

namespace vantrel {

inline constexpr std::string_view twitchUrl = "https://www.twitch.tv";

// The channel's past broadcasts, newest first: a playlist for yt-dlp.
std::string channelVideosUrl(const Config& cfg);
// "--print-to-file" with the names template after `stage`, to "vods.txt".
std::vector<std::string> ytdlpNamesArgs(std::string_view stage, const Bookkeeping& books);
// yt-dlp's words for a network that failed it, as opposed to a channel or VOD it could not get.
bool isNetworkFailure(std::string_view line);
// The channel's list of broadcasts cannot be read: the channel is wrong.
extern const Error errChannelNotFound;
// The lookup could not be made (yt-dlp missing or still being installed, Twitch unreachable):
// nothing is known about the channel, which must be neither refused nor restored for it.
extern const Error errLookupFailed;
// The catalog listed no VOD (Twitch refused the list, or the channel has none yet): it is not
// recorded as done, and nothing is downloaded until a catalog lists the channel's VODs.
extern const Error errCatalogEmpty;

// Succeeds when yt-dlp can read the channel's list of broadcasts. Fails with errChannelNotFound
// (also, without asking, for a name that is not a Twitch login), errLookupFailed or, when
// cancelled, the context's error. yt-dlp is looked for in `folders` too, as everywhere below.
Result<void> lookupChannel(const Context& ctx, const Config& cfg, const Folders& folders,
                           const LogFunc& logf);
// How many of the channel's VODs the archive does not list yet: what a download would fetch,
// the one being broadcast now included, as the list cannot tell it apart.
Result<size_t> countNewVods(const Context& ctx, const Config& cfg, const Folders& folders,
                            const LogFunc& logf);
// Records all but the newest three VODs as handled in the bookkeeping files of `folders`, then
// marks the channel cataloged. Refuses a name that is not a Twitch login.
Result<void> seedArchive(const Context& ctx, const Config& cfg, const Folders& folders,
                         const LogFunc& logf);

}  // namespace vantrel

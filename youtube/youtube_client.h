#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/config.h"
#include "app/context.h"
#include "app/fs.h"
#include "tools/http.h"
#include "youtube/secret_store.h"
#include "youtube/token_file.h"

namespace vantrel {

inline constexpr std::string_view googleAuthUrl = "https://accounts.google.com/o/oauth2/v2/auth";
inline constexpr std::string_view googleTokenUrl = "https://oauth2.googleapis.com/token";
inline constexpr std::string_view youTubeUploadScope =
    "https://www.googleapis.com/auth/youtube.upload";
inline constexpr std::string_view googlePermissionsUrl = "https://myaccount.google.com/permissions";
inline constexpr std::string_view youTubeUploadUrl =
    "https://www.googleapis.com/upload/youtube/v3/videos";
inline constexpr std::string_view youTubeThumbnailUrl =
    "https://www.googleapis.com/upload/youtube/v3/thumbnails/set";

inline constexpr std::chrono::seconds loopbackHeaderLimit{10};
inline constexpr uint64_t maxAnswerBytes = uint64_t{1} << 20;
inline constexpr size_t snippetBytes = 200;

using UrlOpener = std::function<Result<void>(const std::string& url)>;

// One answer of the resumable upload protocol, its body read whole (at most 1 MiB).
struct UploadAnswer {
  int status = 0;
  std::string range;     // the "Range" header, e.g. "bytes=0-1023"; empty when absent
  std::string location;  // the "Location" header; empty when absent
  std::string body;
};

// Where a client sends its requests; tests point them at a loopback server.
struct YouTubeEndpoints {
  std::string auth{googleAuthUrl};
  std::string token{googleTokenUrl};
  std::string upload{youTubeUploadUrl};
  std::string thumbnail{youTubeThumbnailUrl};
};

// What a private video is uploaded with, besides its bytes.
struct UploadMetadata {
  std::string title{};
  std::string description{};        // sent only when not empty
  std::vector<std::string> tags{};  // sent only when there are some
  int64_t categoryId = 20;
  bool madeForKids = false;
  WallClock::time_point publishAt{};  // when YouTube makes it public; none: it stays private
  std::string recordingDate{};        // RFC 3339; sent only when known
};

// One use of the user's own OAuth client: a sign-in, a token for an upload, an upload.
class YouTubeClient {
 public:
  // The user's OAuth client and the store that keeps its tokens.
  YouTubeClient(std::string clientId, std::string secret, std::shared_ptr<SecretStore> tokens,
                YouTubeEndpoints endpoints = {});

  const YouTubeEndpoints& endpoints() const { return endpoints_; }
  void setEndpoints(YouTubeEndpoints endpoints) { endpoints_ = std::move(endpoints); }
  const std::shared_ptr<SecretStore>& tokenStore() const { return tokens_; }
  // How long the browser may take to send a request's headers to the loopback listener.
  void setHeaderLimit(std::chrono::milliseconds limit) { headerLimit_ = limit; }
  // How long a request to Google or YouTube may go without progress.
  void setIdleLimits(HttpLimits limits) { limits_ = limits; }

  // Connects the account: consent in the browser, the code through a loopback listener, the
  // tokens into the token store.
  Result<void> authorize(const Context& ctx, const UrlOpener& openUrl);
  // A usable access token, refreshed when the stored one has (almost) expired.
  Result<std::string> freshAccessToken(const Context& ctx);
  // A new access token whatever the stored expiry says: YouTube refused the stored one.
  Result<std::string> refreshAccessToken(const Context& ctx);
  Result<YouTubeToken> loadToken(const Context& ctx) const;

  // The three requests of a resumable upload of a private video. Each returns the answer
  // whatever its status; errors are transport errors only, and never name the session
  // address, which is a credential.
  // Opens a session for `size` bytes ("youtube upload session: <cause>").
  Result<UploadAnswer> openUploadSession(const Context& ctx, const std::string& access,
                                         const UploadMetadata& about, int64_t size);
  // Asks the session how much it holds: an empty PUT with "Content-Range: bytes */<size>"
  // ("youtube upload: <cause>").
  Result<UploadAnswer> querySession(const Context& ctx, const std::string& access,
                                    const std::string& session, int64_t size);
  // Sends the file from `offset` to its end, streamed from disk ("youtube upload: <cause>"). The
  // context's progress reporter hears "<file name> (<percent of the whole file>%)", the percent
  // also as its number.
  Result<UploadAnswer> sendFrom(const Context& ctx, const std::string& access,
                                const std::string& session, const fs::path& path, int64_t offset,
                                int64_t size);
  // Sets the JPEG `image` as the thumbnail of the uploaded video `videoId`; the answer whatever
  // its status ("youtube thumbnail: <cause>").
  Result<UploadAnswer> setThumbnail(const Context& ctx, const std::string& access,
                                    const std::string& videoId, const fs::path& image);

 private:
  std::string consentUrl(const std::string& redirectURI, const std::string& state,
                         const std::string& challenge) const;
  Result<void> exchangeCode(const Context& ctx, const std::string& code,
                            const std::string& redirectURI, const std::string& verifier);
  Result<YouTubeToken> tokenRequest(const Context& ctx,
                                    std::vector<std::pair<std::string, std::string>> fields);
  Result<void> saveToken(const Context& ctx, const YouTubeToken& token) const;
  Result<std::string> refreshWith(const Context& ctx, const YouTubeToken& stored);

  std::string clientId_;
  std::string secret_;
  std::shared_ptr<SecretStore> tokens_;
  YouTubeEndpoints endpoints_;
  std::chrono::milliseconds headerLimit_{loopbackHeaderLimit};
  HttpLimits limits_;
};

// The client of the settings' OAuth client, its tokens in `tokens`.
std::unique_ptr<YouTubeClient> newYouTubeClient(const Config& cfg,
                                                std::shared_ptr<SecretStore> tokens);

// The server answered with a status that another try will not change.
extern const Error errRefusedStatus;
// Nothing uploads until the user signs in again: no usable token is stored, or Google refused
// the stored grant.
extern const Error errSignInNeeded;
// 429, 500, 502, 503 and 504: the server is busy or failing for now.
bool transientStatus(int status);

// The file name without folder and extension.
std::string uploadTitle(std::string_view path);
// The first 200 bytes of a text, "..." added when cut.
std::string snippet(std::string text);

}  // namespace vantrel

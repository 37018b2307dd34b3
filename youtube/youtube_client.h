#pragma once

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
#include "youtube/token_file.h"

class QTcpServer;
class QUrlQuery;

namespace vantrel {

inline constexpr std::string_view googleAuthURL = "https://accounts.google.com/o/oauth2/v2/auth";
inline constexpr std::string_view googleTokenURL = "https://oauth2.googleapis.com/token";
inline constexpr std::string_view youtubeUploadScope =
    "https://www.googleapis.com/auth/youtube.upload";
inline constexpr std::string_view googlePermissionsURL = "https://myaccount.google.com/permissions";
inline constexpr std::string_view youtubeUploadURL =
    "https://www.googleapis.com/upload/youtube/v3/videos";

inline constexpr std::chrono::seconds loopbackHeaderLimit{10};
inline constexpr uint64_t maxAnswerBytes = uint64_t{1} << 20;
inline constexpr size_t snippetBytes = 200;

using URLOpener = std::function<Result<void>(const std::string& url)>;

// One use of the user's own OAuth client: a sign-in, a token for an upload, an upload.
class YouTubeClient {
 public:
  std::string clientID;
  std::string secret;
  fs::path tokenPath;
  std::string authURL{googleAuthURL};
  std::string tokenURL{googleTokenURL};
  std::string uploadURL{youtubeUploadURL};
  // How long the browser may take to send a request's headers to the loopback listener.
  std::chrono::milliseconds headerLimit{loopbackHeaderLimit};

  // Connects the account: consent in the browser, the code through a loopback listener, the
  // tokens into the token file.
  Result<void> Authorize(const Context& ctx, const URLOpener& openURL);
  // A usable access token, refreshed when the stored one has (almost) expired.
  Result<std::string> freshAccessToken(const Context& ctx);
  // Uploads the finished file as a private video titled after its file name.
  Result<void> Upload(const Context& ctx, const fs::path& path);

  std::string consentURL(const std::string& redirectURI, const std::string& state) const;
  Result<std::string> waitForCode(const Context& ctx, QTcpServer* listener,
                                  const std::string& state) const;
  Result<void> exchangeCode(const Context& ctx, const std::string& code,
                            const std::string& redirectURI);
  Result<youtubeToken> tokenRequest(const Context& ctx,
                                    std::vector<std::pair<std::string, std::string>> fields);
  Result<void> saveToken(const youtubeToken& token) const;
  Result<youtubeToken> loadToken() const;
  Result<std::string> openUploadSession(const Context& ctx, const std::string& access,
                                        const fs::path& path, int64_t size);
  Result<void> sendFile(const Context& ctx, const std::string& access, const std::string& location,
                        const fs::path& path, int64_t size);
};

std::unique_ptr<YouTubeClient> NewYouTubeClient(const Config& cfg);

// 16 bytes of the system's secure random source as 32 lower-case hex digits.
Result<std::string> randomState();
// The code of the browser's request, or why it carries none.
Result<std::string> codeFromRequest(const QUrlQuery& query, const std::string& state);
// Sends the request; the body when the answer has `wantStatus`, else "status %d: %s".
Result<std::string> doRequest(const Context& ctx, const HttpRequest& request, int wantStatus);
// Reads and discards at most 1 MiB more of the body, then lets it go.
void drainAndClose(std::unique_ptr<HttpResponse> body);
// At most 200 bytes of the body's text, "..." added when cut; empty when it cannot be read.
std::string readSnippet(HttpResponse& body);
// The file name without folder and extension.
std::string uploadTitle(std::string_view path);

}  // namespace vantrel

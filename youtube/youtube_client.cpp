/*
 * Signs in to YouTube with OAuth, keeps the token in the secret store, and makes the requests of a
 * resumable upload. A sign-in runs from the consent page through the loopback listener to the code
 * exchange, which stores the token that later calls load and refresh. Token requests have their
 * status judged here and turned into errors. Upload and thumbnail requests take an access token
 * from the caller and hand back the answer with whatever status it has. A session is opened first,
 * and its address then serves for querying and sending.
 */
#include "youtube/youtube_client.h"
#include "youtube/youtube_client_internal.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QUrlQuery>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "app/text.h"
#include "tools/timestamps.h"
#include "youtube/loopback_redirect.h"

namespace vantrel {

// Wrapped by doRequest() when a status is neither the wanted one nor transient and the body does
// not refuse the grant.
const Error errRefusedStatus("the server refused the request");
// Marks what only a new sign-in cures: no stored token, a stored one that does not decode, or a
// grant the server calls invalid.
const Error errSignInNeeded("youtube needs a new sign-in");

// Statuses that may pass by themselves. Others, 501 among them, count as a refusal in doRequest().
bool transientStatus(int status) {
  return status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

// Counts bytes, not characters; a cut text is three bytes longer than snippetBytes because of the
// dots.
std::string snippet(std::string text) {
  if (text.size() > snippetBytes) {
    text.resize(snippetBytes);
    text += "...";
  }
  return text;
}

std::unique_ptr<YouTubeClient> newYouTubeClient(const Config& cfg,
                                                std::shared_ptr<SecretStore> tokens) {
  return std::make_unique<YouTubeClient>(cfg.youTubeClientId, cfg.youTubeClientSecret,
                                         std::move(tokens));
}

YouTubeClient::YouTubeClient(std::string clientId, std::string secret,
                             std::shared_ptr<SecretStore> tokens, YouTubeEndpoints endpoints)
    : clientId_(std::move(clientId)),
      secret_(std::move(secret)),
      tokens_(std::move(tokens)),
      endpoints_(std::move(endpoints)) {}

// Four random words give 16 bytes, written as 32 hex digits, so the state needs no escaping in a
// URL.
Result<std::string> randomState() {
  std::uint32_t words[4];
  QRandomGenerator::system()->fillRange(words);
  std::string out;
  for (std::uint32_t w : words) {
    for (int shift = 24; shift >= 0; shift -= 8) {
      out += fmt::format("{:02x}", (w >> shift) & 0xff);
    }
  }
  return out;
}

Result<std::string> newCodeVerifier() {
  // 32 bytes give the shortest verifier allowed, 43 characters, all from the unreserved set.
  std::uint32_t words[8];
  QRandomGenerator::system()->fillRange(words);
  // The bytes are read in the machine's own order, which does not matter for random data: both the
  // challenge and the exchange start from the encoded text.
  const auto bytes = QByteArray(reinterpret_cast<const char*>(words), sizeof(words));
  return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
      .toStdString();
}

// The hash is taken over the verifier's text and its 32 raw bytes are encoded, not their hex form,
// as S256 demands. The result is 43 characters without padding.
std::string codeChallenge(std::string_view verifier) {
  const QByteArray digest = QCryptographicHash::hash(
      QByteArrayView(verifier.data(), static_cast<qsizetype>(verifier.size())),
      QCryptographicHash::Sha256);
  return digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
      .toStdString();
}

// Offline access asks for a refresh token, and forcing the consent prompt makes Google give one
// again to a user who agreed before; exchangeCode() fails without it. The redirect address and the
// challenge must belong to the same sign-in as the later exchange.
std::string YouTubeClient::consentUrl(const std::string& redirectURI, const std::string& state,
                                      const std::string& challenge) const {
  return endpoints_.auth + "?" +
         formEncode({{"access_type", "offline"},
                     {"client_id", clientId_},
                     {"code_challenge", challenge},
                     {"code_challenge_method", "S256"},
                     {"prompt", "consent"},
                     {"redirect_uri", redirectURI},
                     {"response_type", "code"},
                     {"scope", std::string(youTubeUploadScope)},
                     {"state", state}});
}

Result<std::string> codeFromRequest(const QUrlQuery& query, const std::string& state) {
  const QString refused = query.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded);
  if (!refused.isEmpty()) {
    return Unexpected(errorf("google refused the authorization: {}", refused.toStdString()));
  }
  // The state ties the answer to the sign-in that is waiting; an answer with another state, or
  // none, is turned away before its code is looked at.
  if (query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded).toStdString() != state) {
    return Unexpected(Error("authorization response did not match this request"));
  }
  const QString code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
  if (code.isEmpty()) {
    return Unexpected(Error("authorization response had no code"));
  }
  // Google's codes are printable ASCII. Anything else did not come from it, and a character that a
  // URL cannot carry decoded (U+FFFF) would not reach the token endpoint as it came.
  if (!std::ranges::all_of(code,
                           [](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7f; })) {
    return Unexpected(Error("authorization response had a code that is not plain text"));
  }
  return code.toStdString();
}

// Needs the client ID and secret before anything is opened. Each failing step ends the sign-in
// with its error, and a token stored earlier stays as it was until the exchange succeeds.
Result<void> YouTubeClient::authorize(const Context& ctx, const UrlOpener& openUrl) {
  if (!openUrl) {
    return Unexpected(Error("youtube client or browser opener missing"));
  }
  if (clientId_.empty() || secret_.empty()) {
    return Unexpected(Error("set the YouTube client ID and secret first"));
  }
  ASSIGN_OR_RETURN(auto state, randomState());
  LoopbackRedirect listener(state, headerLimit_);
  // Listening comes before the consent address is built, because that address must carry the
  // redirect address obtained here.
  ASSIGN_OR_RETURN(const std::string redirectURI, listener.listen());
  ASSIGN_OR_RETURN(auto verifier, newCodeVerifier());
  // The browser is given the challenge alone; the verifier stays here until exchangeCode() sends
  // it, which proves that both requests come from the same client.
  if (auto opened = openUrl(consentUrl(redirectURI, state, codeChallenge(verifier))); !opened) {
    listener.close();
    return opened;
  }
  ASSIGN_OR_RETURN(auto code, listener.waitForCode(ctx));
  return exchangeCode(ctx, code, redirectURI, verifier);
}

Result<void> YouTubeClient::exchangeCode(const Context& ctx, const std::string& code,
                                         const std::string& redirectURI,
                                         const std::string& verifier) {
  ASSIGN_OR_RETURN(auto token, tokenRequest(ctx, {{"client_id", clientId_},
                                                  {"client_secret", secret_},
                                                  {"code", code},
                                                  {"code_verifier", verifier},
                                                  {"redirect_uri", redirectURI},
                                                  {"grant_type", "authorization_code"}}));
  // Without a refresh token the sign-in would last no longer than the access token, so nothing is
  // saved and the user is told how to get a full grant.
  if (token.refreshToken.empty()) {
    return Unexpected(
        errorf("google returned no refresh token; remove the app's access at {} and connect again",
               googlePermissionsUrl));
  }
  return saveToken(ctx, token);
}

namespace {

// An OAuth answer saying the grant (a code or a refresh token) is expired or revoked.
bool refusesGrant(const std::string& body) {
  try {
    const auto doc = nlohmann::json::parse(body);
    // A missing "error" reads as null and an error object is no string, so neither equals
    // "invalid_grant". Such answers, like a body that is not JSON, count as plain refusals.
    return doc.is_object() && doc.value("error", nlohmann::json()) == "invalid_grant";
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

}  // namespace

// Returns the body for the wanted status. A transient status gives an error with neither of the
// two identities above, so a caller can tell it from a refusal and from the need to sign in.
Result<std::string> doRequest(const Context& ctx, const HttpRequest& request, int wantStatus) {
  ASSIGN_OR_RETURN(auto resp, httpSend(ctx, request));
  auto body = readBody(*resp, maxAnswerBytes);
  if (!body) {
    drainAndClose(std::move(resp));
    return Unexpected(body.error());
  }
  // Read before the next line, which gives the response away.
  const int status = resp->status();
  drainAndClose(std::move(resp));
  if (status != wantStatus) {
    const std::string text = fmt::format("status {}: {}", status, snippet(*body));
    if (transientStatus(status)) {
      return Unexpected(Error(text));
    }
    return Unexpected(Error::wrap(refusesGrant(*body) ? errSignInNeeded : errRefusedStatus, text));
  }
  return body;
}

// Takes the response over and ends its life. A null pointer is accepted, and a failed read is
// ignored because what is left of the body no longer matters.
void drainAndClose(std::unique_ptr<HttpResponse> body) {
  if (body) {
    (void)readBody(*body, maxAnswerBytes);
  }
}

Result<YouTubeToken> YouTubeClient::tokenRequest(
    const Context& ctx, std::vector<std::pair<std::string, std::string>> fields) {
  // Gives the form a fixed order, however the caller lists the fields.
  std::sort(fields.begin(), fields.end());
  const HttpRequest request{.method = "POST",
                            .url = endpoints_.token,
                            .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
                            .body = formEncode(fields),
                            .followRedirects = false,
                            .limits = limits_};
  // Taken before the request goes out, so the time the answer takes shortens the token's reckoned
  // life rather than stretching it.
  const auto received = WallClock::now();
  auto body = doRequest(ctx, request, 200);
  if (!body) {
    return Unexpected(wrapf(body.error(), "youtube token: {}", body.error()));
  }
  YouTubeToken token;
  int64_t expiresIn = 0;
  try {
    const auto doc = nlohmann::json::parse(*body);
    if (!doc.is_object()) {
      // An array would pass the contains() checks below as if its fields were absent and be
      // reported as a missing access token; throwing sends it down the path for malformed answers.
      throw nlohmann::json::type_error::create(302, "the answer is not a JSON object", nullptr);
    }
    // Absent fields keep their defaults, but a present one of the wrong type, null included,
    // throws and fails the whole answer.
    if (doc.contains("access_token")) {
      doc.at("access_token").get_to(token.accessToken);
    }
    if (doc.contains("refresh_token")) {
      doc.at("refresh_token").get_to(token.refreshToken);
    }
    if (doc.contains("expires_in")) {
      doc.at("expires_in").get_to(expiresIn);
    }
  } catch (const nlohmann::json::exception& e) {
    const Error why(jsonErrorText(e));
    return Unexpected(wrapf(why, "youtube token response: {}", why));
  }
  if (token.accessToken.empty()) {
    return Unexpected(Error("youtube token response had no access token"));
  }
  // A minute is held back so that a token does not run out just after it is handed over: 3600
  // becomes 3540 seconds from the request. Without expires_in the expiry lies a minute in the
  // past, and the next freshAccessToken() refreshes.
  token.expiry = received + std::chrono::seconds(expiresIn - 60);
  return token;
}

Result<void> YouTubeClient::saveToken(const Context& ctx, const YouTubeToken& token) const {
  if (!tokens_) {
    return Unexpected(Error("youtube token store missing"));
  }
  return tokens_->write(ctx, youTubeTokenSecret, encodeToken(token));
}

Result<YouTubeToken> YouTubeClient::loadToken(const Context& ctx) const {
  // Having no store counts as having no secret, so the caller is told to connect; saveToken()
  // treats the same lack as an error of its own.
  auto data = tokens_ ? tokens_->read(ctx, youTubeTokenSecret)
                      : Result<std::string>(Unexpected(errSecretMissing));
  if (!data && !is(data.error(), errSecretMissing)) {
    // A store that does not answer now may answer later: no new sign-in would help.
    return Unexpected(wrapf(data.error(), "youtube token: {}", data.error()));
  }
  if (!data) {
    return Unexpected(Error::wrap(
        errSignInNeeded, "youtube is not connected yet; press Connect YouTube in Settings"));
  }
  auto token = decodeToken(*data);
  if (!token) {
    // Only a new sign-in writes a usable file again.
    return Unexpected(
        Error::wrap(errSignInNeeded, fmt::format("youtube token file: {}", token.error())));
  }
  return token;
}

// Makes no token request while the stored token has time left; otherwise it refreshes and stores a
// new one.
Result<std::string> YouTubeClient::freshAccessToken(const Context& ctx) {
  ASSIGN_OR_RETURN(auto stored, loadToken(ctx));
  if (WallClock::now() < stored.expiry && !stored.accessToken.empty()) {
    return stored.accessToken;
  }
  return refreshWith(ctx, stored);
}

// Skips the expiry check, for a token that is no longer accepted although its time is not up.
Result<std::string> YouTubeClient::refreshAccessToken(const Context& ctx) {
  ASSIGN_OR_RETURN(auto stored, loadToken(ctx));
  return refreshWith(ctx, stored);
}

Result<std::string> YouTubeClient::refreshWith(const Context& ctx, const YouTubeToken& stored) {
  ASSIGN_OR_RETURN(auto fresh, tokenRequest(ctx, {{"client_id", clientId_},
                                                  {"client_secret", secret_},
                                                  {"refresh_token", stored.refreshToken},
                                                  {"grant_type", "refresh_token"}}));
  // An answer to a refresh may leave the refresh token out. The old one is carried over, since the
  // save below replaces the stored token and the next refresh would have nothing to send.
  if (fresh.refreshToken.empty()) {
    fresh.refreshToken = stored.refreshToken;
  }
  // A failed save fails the call, even though a new access token is in hand.
  RETURN_IF_ERROR(saveToken(ctx, fresh));
  return fresh.accessToken;
}

// The folder is cut off first, so a dot in its name is not taken for the extension's.
// "vods/v1.2/run.final.mp4" gives "run.final", and a name without a dot stays whole.
std::string uploadTitle(std::string_view path) {
  const size_t sep = path.find_last_of("/\\");
  const std::string_view name = sep == std::string_view::npos ? path : path.substr(sep + 1);
  const size_t dot = name.rfind('.');
  return std::string(dot == std::string_view::npos ? name : name.substr(0, dot));
}

std::string uploadMetadata(const UploadMetadata& about) {
  using Json = nlohmann::ordered_json;
  // Inside this function the name hides snippet() above. Empty description, tags and recording
  // date are left out of the document rather than sent blank.
  Json snippet{{"title", about.title}};
  if (!about.description.empty()) {
    snippet["description"] = about.description;
  }
  if (!about.tags.empty()) {
    snippet["tags"] = about.tags;
  }
  snippet["categoryId"] = std::to_string(about.categoryId);
  // Every video starts private: YouTube takes a publish time for private videos only. A default
  // time point means that none is wanted, and the video then stays private.
  Json status{{"privacyStatus", "private"}, {"selfDeclaredMadeForKids", about.madeForKids}};
  if (about.publishAt != WallClock::time_point{}) {
    status["publishAt"] = formatRFC3339Utc(about.publishAt);
  }
  Json doc{{"snippet", snippet}, {"status", status}};
  if (!about.recordingDate.empty()) {
    doc["recordingDetails"] = Json{{"recordingDate", about.recordingDate}};
  }
  // Bytes that are not valid UTF-8 become U+FFFD; with the default handler dump() would throw on
  // them.
  return doc.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Must name the same top-level parts that uploadMetadata() writes, so both test the recording date
// in the same way. A part added there has to be added here.
std::string uploadParts(const UploadMetadata& about) {
  return about.recordingDate.empty() ? "snippet,status" : "snippet,status,recordingDetails";
}

namespace {

// Replaces every mention of the session address in the error's text; the identity stays.
Error hideSession(const Error& err, const std::string& session, std::string_view prefix) {
  std::string text = err.text();
  // An empty session has to be ruled out first: find() would match it at every position and the
  // loop would never end.
  for (size_t at = 0; !session.empty() && (at = text.find(session, at)) != std::string::npos;) {
    text.replace(at, session.size(), "<upload session>");
  }
  return Error::wrap(err, fmt::format("{}: {}", prefix, text));
}

// An error here means that no complete answer came. Any status counts as an answer, because 308,
// for one, is how the protocol says that an upload is unfinished.
Result<UploadAnswer> exchange(const Context& ctx, const HttpRequest& request,
                              std::string_view prefix, const std::string& session) {
  auto resp = httpSend(ctx, request);
  if (!resp) {
    return Unexpected(hideSession(resp.error(), session, prefix));
  }
  // The status and headers are copied before the response is given away below; Range tells how
  // much has arrived, Location where a new session lives.
  UploadAnswer answer{(*resp)->status(), (*resp)->header("Range"), (*resp)->header("Location"), {}};
  auto body = readBody(**resp, maxAnswerBytes);
  drainAndClose(std::move(*resp));
  if (!body) {
    return Unexpected(hideSession(body.error(), session, prefix));
  }
  answer.body = std::move(*body);
  return answer;
}

}  // namespace

// Sends the metadata and announces the video's type and length, but none of its bytes. On success
// the session's address is in the answer's location. Later calls for that session must use the
// same size.
Result<UploadAnswer> YouTubeClient::openUploadSession(const Context& ctx, const std::string& access,
                                                      const UploadMetadata& about, int64_t size) {
  const HttpRequest request{
      .method = "POST",
      .url = endpoints_.upload + "?uploadType=resumable&part=" + uploadParts(about),
      .headers = {{"Authorization", "Bearer " + access},
                  {"Content-Type", "application/json; charset=UTF-8"},
                  {"X-Upload-Content-Type", "video/mp4"},
                  {"X-Upload-Content-Length", std::to_string(size)}},
      .body = uploadMetadata(about),
      .followRedirects = false,
      .limits = limits_};
  return exchange(ctx, request, "youtube upload session", {});
}

Result<UploadAnswer> YouTubeClient::querySession(const Context& ctx, const std::string& access,
                                                 const std::string& session, int64_t size) {
  const HttpRequest request{.method = "PUT",
                            .url = session,
                            .headers = {{"Authorization", "Bearer " + access},
                                        {"Content-Range", fmt::format("bytes */{}", size)}},
                            .followRedirects = false,
                            .limits = limits_};
  return exchange(ctx, request, "youtube upload", session);
}

// Sends the file from `offset` to its end in one request. The offset should be what the session
// says it holds, and `size` the full length of the file, not what is left.
Result<UploadAnswer> YouTubeClient::sendFrom(const Context& ctx, const std::string& access,
                                             const std::string& session, const fs::path& path,
                                             int64_t offset, int64_t size) {
  HttpRequest request{
      .method = "PUT",
      .url = session,
      .headers = {{"Authorization", "Bearer " + access}, {"Content-Type", "video/mp4"}},
      .bodyFile = path,
      .bodySize = size - offset,
      .followRedirects = false,
      .bodyOffset = offset,
      .limits = limits_};
  // With 400 of 1000 bytes there, the body is 600 bytes and the header reads "bytes 400-999/1000".
  // A send from the start carries the whole file and needs no range.
  if (offset > 0) {
    request.headers.emplace_back("Content-Range",
                                 fmt::format("bytes {}-{}/{}", offset, size - 1, size));
  }
  // The size check also keeps the percentage below from dividing by zero.
  if (hasProgress(ctx) && size > 0) {
    // The time left follows the pace of this send so far.
    request.onBodySent = [ctx, name = pathToUtf8(path.filename()), offset, size,
                          started = std::chrono::steady_clock::now(),
                          shown = std::make_shared<int64_t>(-1)](int64_t sent) {
      // Counts what earlier sends delivered: offset 400 and 300 sent of 1000 make 70 percent.
      // Reports go out when the whole percent changes, and the -1 at the start lets the first one
      // through even at 0.
      const int64_t percent = (offset + sent) * 100 / size;
      if (percent != *shown) {
        *shown = percent;
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        // Only this send's bytes count for the pace, since those before the offset took none of
        // the measured time. With no time passed the rate is 0, not a division by zero.
        const double rate = took.count() > 0 ? static_cast<double>(sent) / took.count() : 0;
        reportProgress(
            ctx, Progress{fmt::format("{} ({}%)", name, percent), static_cast<double>(percent),
                          secondsLeft(static_cast<double>(offset + sent), static_cast<double>(size),
                                      rate)});
      }
    };
  }
  return exchange(ctx, request, "youtube upload", session);
}

// The video must already have its id. The picture is sent as it is and labelled JPEG, so it has to
// be one.
Result<UploadAnswer> YouTubeClient::setThumbnail(const Context& ctx, const std::string& access,
                                                 const std::string& videoId,
                                                 const fs::path& image) {
  // The length is needed for the request; a picture that cannot be measured fails here, before
  // anything is sent.
  std::error_code ec;
  const auto size = fs::file_size(image, ec);
  if (ec) {
    const Error err = osError("stat", image, ec);
    return Unexpected(wrapf(err, "youtube thumbnail: {}", err));
  }
  const HttpRequest request{
      .method = "POST",
      .url = endpoints_.thumbnail + "?" + formEncode({{"videoId", videoId}}),
      .headers = {{"Authorization", "Bearer " + access}, {"Content-Type", "image/jpeg"}},
      .bodyFile = image,
      .bodySize = static_cast<int64_t>(size),
      .followRedirects = false,
      .limits = limits_};
  return exchange(ctx, request, "youtube thumbnail", {});
}

}  // namespace vantrel

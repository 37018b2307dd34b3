#pragma once

// Steps of the sign-in and the requests that only this module, its tests and its fuzz target
// use.

#include "youtube/youtube_client.h"

class QUrlQuery;

namespace vantrel {

// 16 bytes of the system's secure random source as 32 lower-case hex digits.
Result<std::string> randomState();

// A fresh PKCE code verifier: 43 characters of the RFC 7636 unreserved set, from the system's
// secure random source.
Result<std::string> newCodeVerifier();
// The S256 challenge of a verifier: its SHA-256, base64url without padding.
std::string codeChallenge(std::string_view verifier);

// The code of the browser's request, or why it carries none.
Result<std::string> codeFromRequest(const QUrlQuery& query, const std::string& state);

// The metadata of a private video as compact JSON, and the parts of the video it sets.
std::string uploadMetadata(const UploadMetadata& about);
std::string uploadParts(const UploadMetadata& about);

// Sends the request; the body when the answer has `wantStatus`, else "status %d: %s" (wrapping
// errSignInNeeded when the answer refuses the grant, else errRefusedStatus unless the status is
// transient).
Result<std::string> doRequest(const Context& ctx, const HttpRequest& request, int wantStatus);
// Reads and discards at most 1 MiB more of the body, then lets it go.
void drainAndClose(std::unique_ptr<HttpResponse> body);

}  // namespace vantrel

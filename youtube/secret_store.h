#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "app/config.h"
#include "app/context.h"
#include "app/fs.h"
#include "app/logger.h"

namespace vantrel {

// The secrets Vantrel keeps, by name.
inline constexpr std::string_view youTubeTokenSecret = "youtubeToken";
inline constexpr std::string_view clientSecretSecret = "youtubeClientSecret";
// The entries' service in the system's store.
inline constexpr std::string_view secretService = "vantrel";
// A store that takes longer is taken as one that does not answer; no run waits longer on it.
inline constexpr std::chrono::seconds secretStoreLimit{20};

// The store holds no secret of that name.
extern const Error errSecretMissing;
// errSecretMissing for `name` in the store `where`: the one answer every store gives for it.
Error secretMissing(std::string_view name, const std::string& where);

// Keeps named secrets. Errors name the secret and the store, never the secret's value.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // Where the secrets are, for the log.
  virtual std::string where() const = 0;
  // errSecretMissing when there is none.
  virtual Result<std::string> read(const Context& ctx, std::string_view name) = 0;
  virtual Result<void> write(const Context& ctx, std::string_view name,
                             std::string_view secret) = 0;
  // Succeeds when there was none.
  virtual Result<void> remove(const Context& ctx, std::string_view name) = 0;
};

// Each secret in a file of its own, mode 0600: where no system store answers.
//
// Threading: as safe as the files: each write replaces the whole file.
class FileSecretStore final : public SecretStore {
 public:
  // Only the names in `files` can be kept.
  explicit FileSecretStore(std::map<std::string, fs::path, std::less<>> files);
  std::string where() const override;
  Result<std::string> read(const Context& ctx, std::string_view name) override;
  Result<void> write(const Context& ctx, std::string_view name, std::string_view secret) override;
  Result<void> remove(const Context& ctx, std::string_view name) override;

 private:
  Result<fs::path> fileOf(std::string_view name) const;

  std::map<std::string, fs::path, std::less<>> files_;
};

// The system's store through QtKeychain: Credential Manager, the Keychain, the Secret Service.
// A context that has ended reaches no store. On Windows each secret is one generic credential of
// the user named "<service>/<name>", which holds the secret's UTF-8 bytes, at most 2560 of them;
// a longer secret is refused, never cut.
//
// Threading: read, write and remove may be called from any thread, the UI thread too, and block
// for at most the time limit or until `ctx` ends. QtKeychain's jobs are asynchronous and queue
// behind one another in an object of its own that lives in the thread of the first job; a local
// event loop in the caller's thread would nest inside the UI's loop and leave that object in a
// thread that may end. So every job starts on one thread of the process that runs an event loop
// until the application object goes, and the caller waits on a condition variable. A job that
// never answers is abandoned, not destroyed: its answer, if it comes, finds no one waiting.
class KeychainStore final : public SecretStore {
 public:
  explicit KeychainStore(std::string service = std::string(secretService),
                         std::chrono::milliseconds limit = secretStoreLimit);
  std::string where() const override;
  Result<std::string> read(const Context& ctx, std::string_view name) override;
  Result<void> write(const Context& ctx, std::string_view name, std::string_view secret) override;
  Result<void> remove(const Context& ctx, std::string_view name) override;

 private:
  std::string service_;
  std::chrono::milliseconds limit_;
};

// The system's store of this platform, through KeychainStore.
std::shared_ptr<SecretStore> systemSecretStore();

// The token file "youtube_token.json" of `configDir` as a store of the YouTube token.
std::shared_ptr<SecretStore> tokenFileStore(const fs::path& configDir);

// Start-up: asks `system` whether it answers. When it does, the token file of `configDir` and a
// client secret of `cfg` move into it: each is removed from its file only once the store has
// confirmed it and read it back unchanged; `cfg` then holds the client secret with
// clientSecretInStore set, and "config.json" at `cfgPath` is rewritten without it when
// `mayWrite`. When it does not, both stay where they are. Logs once which store is in use, and
// returns the store of the YouTube token.
std::shared_ptr<SecretStore> settleSecrets(const Context& ctx,
                                           const std::shared_ptr<SecretStore>& system,
                                           const fs::path& configDir, Config& cfg,
                                           const fs::path& cfgPath, bool mayWrite,
                                           const LogFunc& logf);

// Keeps a changed client secret of `next` in `store` when `next` keeps it there (an empty one is
// removed); nothing otherwise.
Result<void> keepClientSecret(const Context& ctx, SecretStore& store, const Config& previous,
                              const Config& next);

}  // namespace vantrel

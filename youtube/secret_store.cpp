/*
 * Keeps named secrets in owner-only files and, at start-up, moves them into the system's store if
 * that one works. settleSecrets() probes the system's store with one read: if that fails other
 * than by a missing entry, the file store is returned and nothing moves. Otherwise the token and
 * the client secret are each written, read back and compared before their copy on disk goes, so a
 * failure part way leaves a secret in two places rather than in none. errSecretMissing separates
 * "nothing stored yet" from a store that does not work, so it has to survive wrapping.
 * keepClientSecret() carries later changes of the configuration into the store it is given.
 */
#include "youtube/secret_store.h"

#include "app/text.h"

namespace vantrel {

const Error errSecretMissing("no such secret");

namespace {

// 1 MiB, handed to readFile() as the limit for one secret.
constexpr std::uintmax_t maxSecretBytes = std::uintmax_t{1} << 20;
constexpr auto ownerOnly = fs::perms::owner_read | fs::perms::owner_write;

}  // namespace

Error secretMissing(std::string_view name, const std::string& where) {
  // Wrapping keeps errSecretMissing recognisable to is(), which the moves below rely on to tell an
  // absent secret from a failing store.
  return wrapf(errSecretMissing, "no secret {} in {}", quoted(name), where);
}

FileSecretStore::FileSecretStore(std::map<std::string, fs::path, std::less<>> files)
    : files_(std::move(files)) {}

std::string FileSecretStore::where() const {
  std::string out;
  // Two files give "the file a, b", in the order of the secrets' names; an empty map gives "no
  // file".
  for (const auto& [name, path] : files_) {
    out += (out.empty() ? "" : ", ") + pathToUtf8(path);
  }
  return out.empty() ? "no file" : "the file " + out;
}

Result<fs::path> FileSecretStore::fileOf(std::string_view name) const {
  const auto it = files_.find(name);
  // An unknown name is an error of its own, not errSecretMissing, so it is not mistaken for a
  // secret that has yet to be stored.
  if (it == files_.end()) {
    return Unexpected(errorf("no file is set aside for the secret {}", quoted(name)));
  }
  return it->second;
}

Result<std::string> FileSecretStore::read(const Context& /*ctx*/, std::string_view name) {
  ASSIGN_OR_RETURN(auto path, fileOf(name));
  std::error_code ec;
  // symlink_status() does not follow links, so a link whose target is gone is not reported as a
  // missing secret; it goes on to readFile(), as does a path whose status could not be had.
  if (fs::symlink_status(path, ec).type() == fs::file_type::not_found) {
    return Unexpected(secretMissing(name, pathToUtf8(path)));
  }
  return readFile(path, maxSecretBytes);
}

Result<void> FileSecretStore::write(const Context& /*ctx*/, std::string_view name,
                                    std::string_view secret) {
  ASSIGN_OR_RETURN(auto path, fileOf(name));
  return writeFileAtomic(path, secret, ownerOnly);
}

Result<void> FileSecretStore::remove(const Context& /*ctx*/, std::string_view name) {
  ASSIGN_OR_RETURN(auto path, fileOf(name));
  std::error_code ec;
  // fs::remove() returns false without an error when there was no file, so only false together
  // with `ec` is a failure.
  if (!fs::remove(path, ec) && ec) {
    return Unexpected(osError("remove", path, ec));
  }
  return {};
}

std::shared_ptr<SecretStore> tokenFileStore(const fs::path& configDir) {
  return std::make_shared<FileSecretStore>(std::map<std::string, fs::path, std::less<>>{
      {std::string(youTubeTokenSecret), configDir / "youtube_token.json"}});
}

namespace {

// Writes `secret` into `store` and reads it back: true once it is there unchanged.
Result<void> keepConfirmed(const Context& ctx, SecretStore& store, std::string_view name,
                           const std::string& secret) {
  RETURN_IF_ERROR(store.write(ctx, name, secret));
  ASSIGN_OR_RETURN(auto back, store.read(ctx, name));
  // A write that reports success is not enough: the callers take the secret out of its file next.
  if (back != secret) {
    return Unexpected(errorf("{} gave back another value for {}", store.where(), quoted(name)));
  }
  return {};
}

void moveTokenFile(const Context& ctx, SecretStore& system, const fs::path& configDir,
                   const LogFunc& logf) {
  // Read, confirm, delete, in that order: the returns before remove() leave the token in its file.
  // A missing file means there is nothing to move and is not logged.
  const auto file = tokenFileStore(configDir);
  auto token = file->read(ctx, youTubeTokenSecret);
  if (!token) {
    if (!is(token.error(), errSecretMissing)) {
      logf(fmt::format("the YouTube token stays in its file: {}", token.error()));
    }
    return;
  }
  if (auto kept = keepConfirmed(ctx, system, youTubeTokenSecret, *token); !kept) {
    logf(fmt::format("the YouTube token stays in {}: {}", file->where(), kept.error()));
    return;
  }
  if (auto removed = file->remove(ctx, youTubeTokenSecret); !removed) {
    logf(fmt::format("the YouTube token is in {} now, but its old file stays: {}", system.where(),
                     removed.error()));
    return;
  }
  logf(fmt::format("moved the YouTube token from {} into {}", file->where(), system.where()));
}

// The client secret of "config.json" moves into the store; the store's secret fills `cfg` when
// the file holds none. False when `cfg` must keep it in the file.
bool moveClientSecret(const Context& ctx, SecretStore& system, Config& cfg, const fs::path& cfgPath,
                      bool mayWrite, const LogFunc& logf) {
  // With no secret in `cfg`, the store's value fills it. A missing entry leaves it empty but still
  // sets clientSecretInStore, so that a secret entered later goes to the store through
  // keepClientSecret().
  if (cfg.youTubeClientSecret.empty()) {
    auto stored = system.read(ctx, clientSecretSecret);
    if (stored) {
      cfg.youTubeClientSecret = *stored;
    } else if (!is(stored.error(), errSecretMissing)) {
      logf(fmt::format("the YouTube client secret: {}", stored.error()));
      return false;
    }
    cfg.clientSecretInStore = true;
    return true;
  }
  if (!mayWrite) {
    return false;  // the file could not be rewritten without it
  }
  if (auto kept = keepConfirmed(ctx, system, clientSecretSecret, cfg.youTubeClientSecret); !kept) {
    logf(fmt::format("the YouTube client secret stays in {}: {}", pathToUtf8(cfgPath),
                     kept.error()));
    return false;
  }
  // Saved from a copy, so that `cfg` stays as it was when the file could not be rewritten.
  Config moved = cfg;
  moved.clientSecretInStore = true;
  if (auto saved = moved.save(cfgPath); !saved) {
    logf(fmt::format("the YouTube client secret is in {} now, but stays in {} too: {}",
                     system.where(), pathToUtf8(cfgPath), saved.error()));
    return false;
  }
  cfg = moved;
  logf(fmt::format("moved the YouTube client secret from {} into {}", pathToUtf8(cfgPath),
                   system.where()));
  return true;
}

}  // namespace

std::shared_ptr<SecretStore> settleSecrets(const Context& ctx,
                                           const std::shared_ptr<SecretStore>& system,
                                           const fs::path& configDir, Config& cfg,
                                           const fs::path& cfgPath, bool mayWrite,
                                           const LogFunc& logf) {
  // Calling an empty std::function throws; one that does nothing spares the helpers a check.
  const LogFunc log = logf ? logf : [](const std::string&) {};
  auto fallback = tokenFileStore(configDir);
  // Any answer, a missing entry too, shows that the store works.
  auto probe = system ? system->read(ctx, clientSecretSecret)
                      : Result<std::string>(Unexpected(Error("none")));
  // Without a `system` the probe holds the error "none", which takes this branch too, so the
  // pointer is not null below it.
  if (!probe && !is(probe.error(), errSecretMissing)) {
    log(
        fmt::format("secrets are kept in files: the YouTube token in {}, the client secret in "
                    "{}; no system secret store answers: {}",
                    fallback->where(), pathToUtf8(cfgPath), probe.error()));
    return fallback;
  }
  log(fmt::format("secrets are kept in {}", system->where()));
  moveTokenFile(ctx, *system, configDir, log);
  (void)moveClientSecret(ctx, *system, cfg, cfgPath, mayWrite, log);
  return system;
}

Result<void> keepClientSecret(const Context& ctx, SecretStore& store, const Config& previous,
                              const Config& next) {
  // A secret the store already keeps is skipped when unchanged. When `previous` kept it in the
  // file and `next` keeps it in the store, it is written even if the text is the same.
  if (!next.clientSecretInStore ||
      (previous.clientSecretInStore && previous.youTubeClientSecret == next.youTubeClientSecret)) {
    return {};
  }
  if (next.youTubeClientSecret.empty()) {
    return store.remove(ctx, clientSecretSecret);
  }
  return store.write(ctx, clientSecretSecret, next.youTubeClientSecret);
}

}  // namespace vantrel

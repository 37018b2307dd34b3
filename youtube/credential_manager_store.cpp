/*
 * Keeps secrets as generic credentials in the Windows Credential Manager, each under a target name
 * made of the service and the secret's name. Read, write and remove first check the context, then
 * make one blocking Windows call and turn its error code into a message; a context that ends
 * during the call does not interrupt it. The copies of the secret handed to or received from
 * Windows are wiped before their memory is released.
 */
#include "youtube/secret_store.h"

#include <QString>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// Needs the types of <windows.h>.
#include <wincred.h>

#include <memory>
#include <system_error>

#include "app/text.h"

namespace vantrel {

std::shared_ptr<SecretStore> systemSecretStore() {
  return std::make_shared<CredentialManagerStore>();
}

namespace {

// A context that has ended, or none at all, keeps the call from reaching the store.
Result<void> stillLive(const Context& ctx) {
  if (!ctx.valid()) {
    return Unexpected(Error("missing context"));
  }
  if (auto err = ctx.err()) {
    return Unexpected(*err);
  }
  return {};
}

// The first letter is lowered because the text follows a prefix such as "read ...: " within a
// message.
std::string systemMessage(DWORD code) {
  return lowerFirst(std::system_category().message(static_cast<int>(code)));
}

// Frees what CredReadW gave, the secret's bytes wiped first.
struct CredentialFree {
  // The wipe has to come first, as the memory is no longer ours after CredFree. SecureZeroMemory
  // is used because a plain memset before a release may be optimized away.
  void operator()(CREDENTIALW* cred) const {
    SecureZeroMemory(cred->CredentialBlob, cred->CredentialBlobSize);
    CredFree(cred);
  }
};

}  // namespace

CredentialManagerStore::CredentialManagerStore(std::string service)
    : service_(std::move(service)) {}

std::string CredentialManagerStore::where() const {
  return "Windows Credential Manager";
}

// Service "app" and name "token" give "app/token". The three operations find a credential by this
// name, so a change to its form would leave stored secrets unreachable.
std::wstring CredentialManagerStore::targetOf(std::string_view name) const {
  const std::string target = service_ + "/" + std::string(name);
  return QString::fromUtf8(target.data(), qsizetype(target.size())).toStdWString();
}

Result<std::string> CredentialManagerStore::read(const Context& ctx, std::string_view name) {
  if (auto live = stillLive(ctx); !live) {
    return Unexpected(wrapf(live.error(), "{}: read {}: {}", where(), quoted(name), live.error()));
  }
  CREDENTIALW* found = nullptr;
  if (CredReadW(targetOf(name).c_str(), CRED_TYPE_GENERIC, 0, &found) == FALSE) {
    const DWORD code = GetLastError();
    // A missing secret gets an error of its own, so that callers can tell it from a store that
    // failed.
    if (code == ERROR_NOT_FOUND) {
      return Unexpected(secretMissing(name, where()));
    }
    return Unexpected(errorf("{}: read {}: {}", where(), quoted(name), systemMessage(code)));
  }
  const std::unique_ptr<CREDENTIALW, CredentialFree> cred(found);
  // The blob has no terminating zero, so its length is passed along.
  return std::string(reinterpret_cast<const char*>(cred->CredentialBlob), cred->CredentialBlobSize);
}

Result<void> CredentialManagerStore::write(const Context& ctx, std::string_view name,
                                           std::string_view secret) {
  if (auto live = stillLive(ctx); !live) {
    return Unexpected(wrapf(live.error(), "{}: write {}: {}", where(), quoted(name), live.error()));
  }
  // Cut to fit, it would be a secret that no longer works.
  if (secret.size() > CRED_MAX_CREDENTIAL_BLOB_SIZE) {
    return Unexpected(errorf("{}: write {}: the secret has {} bytes, more than the {} it can hold",
                             where(), quoted(name), secret.size(), CRED_MAX_CREDENTIAL_BLOB_SIZE));
  }
  // CREDENTIALW takes pointers to writable text, hence these local copies, which have to live
  // until CredWriteW returns.
  std::wstring target = targetOf(name);
  std::wstring user = QString::fromUtf8(name.data(), qsizetype(name.size())).toStdWString();
  std::string blob(secret);
  CREDENTIALW cred{};
  cred.Type = CRED_TYPE_GENERIC;
  cred.TargetName = target.data();
  cred.UserName = user.data();
  // The size check above keeps this cast from cutting the length.
  cred.CredentialBlobSize = static_cast<DWORD>(blob.size());
  cred.CredentialBlob = reinterpret_cast<BYTE*>(blob.data());
  // The credential outlasts the logon session but stays on this computer.
  cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
  const bool written = CredWriteW(&cred, 0) != FALSE;
  // Read at once, since a later Windows call could replace the code.
  const DWORD code = written ? ERROR_SUCCESS : GetLastError();
  // Done before the result is looked at, so the copy is wiped after a failed write too.
  SecureZeroMemory(blob.data(), blob.size());
  if (!written) {
    return Unexpected(errorf("{}: write {}: {}", where(), quoted(name), systemMessage(code)));
  }
  return {};
}

Result<void> CredentialManagerStore::remove(const Context& ctx, std::string_view name) {
  if (auto live = stillLive(ctx); !live) {
    return Unexpected(
        wrapf(live.error(), "{}: remove {}: {}", where(), quoted(name), live.error()));
  }
  if (CredDeleteW(targetOf(name).c_str(), CRED_TYPE_GENERIC, 0) == FALSE) {
    const DWORD code = GetLastError();
    // A secret that is already gone counts as removed.
    if (code != ERROR_NOT_FOUND) {
      return Unexpected(errorf("{}: remove {}: {}", where(), quoted(name), systemMessage(code)));
    }
  }
  return {};
}

}  // namespace vantrel

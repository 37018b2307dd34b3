#include "youtube/secret_store.h"

#include <QCoreApplication>
#include <QThread>

#include <qt6keychain/keychain.h>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "app/text.h"

namespace vantrel {

// The Credential Manager store defines this same function, so a program can link only one of the
// two.
std::shared_ptr<SecretStore> systemSecretStore() {
  return std::make_shared<KeychainStore>();
}

namespace {

// An object in the thread where every QtKeychain job of the process starts. The thread runs
// until the application object goes.
QObject* keychainHome() {
  // Built once, by the first caller; the language makes other threads wait until it is ready.
  static QObject* home = [] {
    auto* thread = new QThread;
    thread->setObjectName(QStringLiteral("secret store"));
    auto* object = new QObject;
    object->moveToThread(thread);
    // The object is deleted as its thread finishes, since it belongs to that thread.
    QObject::connect(thread, &QThread::finished, object, &QObject::deleteLater);
    thread->start();
    qAddPostRoutine([] {
      // The thread is fetched before quit(), because `home` is deleted when the thread finishes.
      // Deleting a QThread that still runs is fatal, hence the wait. `home` is not reset, so no
      // job may be started after this.
      QThread* running = home->thread();
      running->quit();
      running->wait();
      delete running;
    });
    return object;
  }();
  return home;
}

// What one job found: its error, its message and what it read.
struct JobAnswer {
  QKeychain::Error error = QKeychain::NoError;
  std::string message;
  // Filled by read jobs only.
  std::string data;
};

// The slot where a job leaves its answer; shared with the job, which may outlive the wait.
struct AnswerSlot {
  // Guards `answer`, which the store's thread writes and the caller reads.
  std::mutex mu;
  std::condition_variable_any cv;
  std::optional<JobAnswer> answer;
};

using JobMaker = std::function<QKeychain::Job*()>;

// Starts the job that `make` builds on the store's thread and waits for its answer.
Result<JobAnswer> runJob(const Context& ctx, const JobMaker& make,
                         std::chrono::milliseconds limit) {
  if (!ctx.valid()) {
    return Unexpected(Error("missing context"));
  }
  if (auto ended = ctx.err()) {
    return Unexpected(*ended);  // nothing is asked of the store
  }
  auto slot = std::make_shared<AnswerSlot>();
  QMetaObject::invokeMethod(
      keychainHome(),
      [make, slot] {
        QKeychain::Job* job = make();
        QObject::connect(job, &QKeychain::Job::finished, job, [slot](QKeychain::Job* done) {
          JobAnswer answer{done->error(), done->errorString().toStdString(), {}};
          if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(done)) {
            answer.data = read->textData().toStdString();
          }
          const std::lock_guard lock(slot->mu);
          slot->answer = std::move(answer);
          slot->cv.notify_all();
        });
        job->start();
      },
      Qt::QueuedConnection);
  auto [limited, cancel] = Context::withTimeout(ctx, limit);
  std::unique_lock lock(slot->mu);
  if (!limited.waitUntil(lock, slot->cv, [&slot] { return slot->answer.has_value(); })) {
    if (ctx.done()) {
      return Unexpected(*ctx.err());
    }
    // Not the context's deadline: the run itself has not timed out.
    return Unexpected(errorf("no answer within {} s", limit.count() / 1000));
  }
  return *slot->answer;
}

// Runs the job `make` builds as `op` on the secret `name`; a job that ends in an error other than
// one of `fine` is refused in the store's words.
Result<JobAnswer> ask(const KeychainStore& store, std::chrono::milliseconds limit,
                      const Context& ctx, std::string_view op, std::string_view name,
                      const JobMaker& make, std::initializer_list<QKeychain::Error> fine) {
  const std::string where = store.where();
  auto answer = runJob(ctx, make, limit);
  if (!answer) {
    return Unexpected(
        wrapf(answer.error(), "{}: {} {}: {}", where, op, quoted(name), answer.error()));
  }
  if (answer->error != QKeychain::NoError && std::ranges::find(fine, answer->error) == fine.end()) {
    return Unexpected(errorf("{}: {} {}: {}", where, op, quoted(name), answer->message));
  }
  return answer;
}

#ifdef _WIN32
// What Credential Manager holds in one credential; QtKeychain tells a longer one apart from other
// failures only through a code Windows does not document.
constexpr size_t maxSecretBytes = 5 * 512;
#endif

// QtKeychain names a Windows credential after its key alone, so there the key names the service
// too, and no other program's credential of the same name is touched.
QString keyOf(const std::string& service, std::string_view name) {
  const QString key = QString::fromUtf8(name.data(), qsizetype(name.size()));
#ifdef _WIN32
  return QString::fromStdString(service) + QLatin1Char('/') + key;
#else
  (void)service;
  return key;
#endif
}

}  // namespace

KeychainStore::KeychainStore(std::string service, std::chrono::milliseconds limit)
    : service_(std::move(service)), limit_(limit) {}

std::string KeychainStore::where() const {
  return "the system's secret store";
}

Result<std::string> KeychainStore::read(const Context& ctx, std::string_view name) {
  const QString service = QString::fromStdString(service_);
  const QString key = keyOf(service_, name);
  const auto makeJob = [service, key] {
    auto* job = new QKeychain::ReadPasswordJob(service);
    job->setKey(key);
    return job;
  };
  ASSIGN_OR_RETURN(JobAnswer answer,
                   ask(*this, limit_, ctx, "read", name, makeJob, {QKeychain::EntryNotFound}));
  if (answer.error == QKeychain::EntryNotFound) {
    return Unexpected(secretMissing(name, where()));
  }
  return std::move(answer.data);
}

Result<void> KeychainStore::write(const Context& ctx, std::string_view name,
                                  std::string_view secret) {
#ifdef _WIN32
  if (secret.size() > maxSecretBytes) {
    return Unexpected(errorf("{}: write {}: the secret has {} bytes, more than the {} it can hold",
                             where(), quoted(name), secret.size(), maxSecretBytes));
  }
#endif
  const QString service = QString::fromStdString(service_);
  const QString key = keyOf(service_, name);
  const QString text = QString::fromUtf8(secret.data(), qsizetype(secret.size()));
  const auto makeJob = [service, key, text] {
    auto* job = new QKeychain::WritePasswordJob(service);
    job->setKey(key);
    job->setTextData(text);
    return job;
  };
  RETURN_IF_ERROR(ask(*this, limit_, ctx, "write", name, makeJob, {}));
  return {};
}

Result<void> KeychainStore::remove(const Context& ctx, std::string_view name) {
  const QString service = QString::fromStdString(service_);
  const QString key = keyOf(service_, name);
  const auto makeJob = [service, key] {
    auto* job = new QKeychain::DeletePasswordJob(service);
    job->setKey(key);
    return job;
  };
  // Removing what is not there is fine.
  RETURN_IF_ERROR(ask(*this, limit_, ctx, "remove", name, makeJob, {QKeychain::EntryNotFound}));
  return {};
}

}  // namespace vantrel

/*
 * Runs the catalog, lookup and download functions against a scripted yt-dlp peer, a real child
 * process, and compares their results with the bookkeeping files, the log and the arguments the
 * peer was called with. Before each test function and data row, init() makes a new temporary
 * folder, ten VODs and a config that points at the peer. A test then edits the scenario, writes it
 * out for the peer, calls the function under test and reads the recorded calls back. Log lines,
 * progress and free space pass through callbacks into members of the fixture.
 */
#include <QTest>

#include <QJsonArray>
#include <QMap>
#include <QTemporaryDir>

#include <csignal>
#include <fstream>
#include <thread>

#include "app/text.h"
#include "tests/support/fake_ytdlp_scenario.h"
#include "tests/support/files.h"
#include "tests/support/hls_server.h"
#include "tests/support/peers.h"
#include "tools/process.h"
#include "tools/tool_faults.h"
#include "tools/ytdlp.h"
#include "vods/bookkeeping.h"
#include "vods/channel.h"
#include "vods/channel_internal.h"
#include "vods/download.h"
#include "vods/download_internal.h"

using namespace vantrel;
using namespace vantrel::testing;
using namespace std::chrono_literals;

namespace {

// How this system words a program that could not be started, as a start failure shows it.
QString startFailure([[maybe_unused]] const char* unixWords, [[maybe_unused]] int windowsCode) {
#ifdef _WIN32
  // Windows words its messages in the system's language, so the text is asked for by code at run
  // time instead of being spelled out in the test.
  return QString::fromStdString(lowerFirst(qt_error_string(windowsCode).toStdString()));
#else
  return QString::fromLatin1(unixWords);
#endif
}

// A missing file counts as 0 lines, so a row that expects 0 holds whether or not the file was ever
// created. A last line without a newline counts too.
int lineCount(const fs::path& path) {
  std::ifstream in(path);
  int n = 0;
  for (std::string line; std::getline(in, line);) {
    ++n;
  }
  return n;
}

QStringList toList(const std::vector<std::string>& args) {
  QStringList out;
  for (const auto& a : args) {
    out << QString::fromStdString(a);
  }
  return out;
}

// Keeps the order of the files, so comparing two such lists checks the sorting as well as the
// names.
QStringList names(const std::vector<fs::path>& files) {
  QStringList out;
  for (const auto& f : files) {
    out << QString::fromStdString(f.filename().string());
  }
  return out;
}

}  // namespace

// Cataloging, lookups and downloads against the yt-dlp test peer, through the real runner.
class AcquisitionTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void catalogThenDownloadOnlyWhatIsNew();
  void downloadsRecordTheStreamsChapters();
  void emptyListingIsNotCataloged_data();
  void emptyListingIsNotCataloged();
  void catalogPassesOverARefusedVod_data();
  void catalogPassesOverARefusedVod();
  void latestVodSkipsLiveAndCountsStatus101();
  void onlyYtdlpsFilesAreVods();
  void vodsYtdlpRefuses_data();
  void vodsYtdlpRefuses();
  void lookup_data();
  void lookup();
  void cancellingEndsThePeerAndLeavesTheChannelUnmarked();
  void cancellingAParallelDownloadClosesEveryConnection();
  void downloadsNeedRoom_data();
  void downloadsNeedRoom();
  void downloadSizes();
  void silentYtdlpIsEndedWithItsChildren_data();
  void silentYtdlpIsEndedWithItsChildren();
  void refusesMissingPieces();
  void outdatedWarningOnceADay();
  void aFailingYtdlpSaysWhyInTheLogAndDetails_data();
  void aFailingYtdlpSaysWhyInTheLogAndDetails();
  void aFailingLookupCarriesYtdlpsWords_data();
  void aFailingLookupCarriesYtdlpsWords();

 private:
  // Held by pointer so that init() can swap in an empty folder; dropping the old object deletes
  // its folder from the disk.
  std::unique_ptr<QTemporaryDir> tmp_;
  std::unique_ptr<FakeYtdlpScenario> scenario_;
  Folders folders_;
  // Optional because the config folder it is built on is not known before init().
  std::optional<Bookkeeping> books_;
  Config cfg_;
  QStringList log_;
  QStringList progress_;
  // Takes no lock. The tests read log_ after the call under test has returned, and where that call
  // runs on a thread, after the join.
  LogFunc logf_ = [this](const std::string& l) { log_ << QString::fromStdString(l); };
  // Carries the progress callback. Tests that cancel or limit the silence derive their own context
  // from it, so progress still arrives in progress_.
  Context ctx_;
  std::uint64_t free_ = 0;
  // Ignores the folder it is asked about and reads free_ at each call, so a test can set free_
  // after init() and the next check sees the new value.
  FreeSpace room_ = [this](const fs::path&) -> Result<std::uint64_t> { return free_; };
};

// The order counts: folders_ is made from tmp_, books_ and cfg_ from folders_. All state is set
// anew here, because Qt Test uses one fixture object for all test functions and rows.
void AcquisitionTest::init() {
  tmp_ = std::make_unique<QTemporaryDir>();
  folders_ = foldersIn(tmp_->path().toStdString());
  books_.emplace(folders_.config);
  scenario_ = std::make_unique<FakeYtdlpScenario>(tmp_->path());
  // The list runs from newest to oldest: index 0 is v1010 of day 10, index 5 is v1005 and the last
  // is v1001. Tests below rely on this when they index or cut the list.
  scenario_->tenVods();
  scenario_->write();
  cfg_ = defaultConfig(folders_.data);
  cfg_.channel = "mychannel";
  cfg_.workDir = (tmp_->path() + "/work").toStdString();
  cfg_.ytdlpPath = fakeYtdlpProgram().toStdString();
  log_.clear();
  progress_.clear();
  free_ = 100 * gigabyte;
  ctx_ = withProgress(Context::background(),
                      [this](const std::string& t) { progress_ << QString::fromStdString(t); });
}

// One story in several parts, each built on the archive and the raw folder that the part before it
// left, so the parts cannot be reordered or run alone.
void AcquisitionTest::catalogThenDownloadOnlyWhatIsNew() {
  QVERIFY(!books_->isChannelScanned("mychannel"));
  auto seeded = seedArchive(ctx_, cfg_, folders_, logf_);
  QVERIFY2(seeded.has_value(), seeded ? "" : seeded.error().text().c_str());
  // Asked in other letter case than the config has it: the record of scanned channels does not
  // tell the two apart.
  QVERIFY(books_->isChannelScanned("MyChannel"));
  // Ten VODs less the newest three, which stay unmarked for the first download to fetch: v1001 to
  // v1007 make 7 lines.
  QCOMPARE(lineCount(books_->archivePath()), 7);
  QCOMPARE(lineCount(books_->vodNamesPath()), 7);
  QVERIFY(!books_->isArchived("v1010") && !books_->isArchived("v1008") &&
          books_->isArchived("v1007") && books_->isArchived("v1001"));
  QCOMPARE(progress_.first(), QString("cataloging mychannel"));
  QCOMPARE(progress_.last(), QString("cataloging mychannel: 7 of 7"));
  // The opening line and then one line for each of the 7 VODs.
  QCOMPARE(progress_.size(), 8);
  auto vods = books_->processedVods();
  QCOMPARE(vods->size(), size_t(7));
  QCOMPARE(vods->front().label(), std::string("2024-10-07  Stream of day 7"));
  // Each is told apart from a delivered one as only marked at setup.
  QCOMPARE(lineCount(books_->catalogedPath()), 7);
  QVERIFY2(std::ranges::all_of(*vods, &ProcessedVod::cataloged),
           slurp(books_->catalogedPath()).c_str());
  QCOMPARE(scenario_->calls().first(), toList(seedArgs(cfg_, *books_)));
  // The comparison above takes its expected value from seedArgs() itself and would follow a change
  // there. This one spells out the template, whose tabs separate id, date and title.
  QCOMPARE(scenario_->calls().first().at(9), QString("%(id)s\t%(upload_date)s\t%(title)s"));

  // The first download fetches the three newest.
  progress_.clear();
  auto first = downloadNew(ctx_, cfg_, folders_, logf_, room_);
  QVERIFY2(first.has_value(), first ? "" : first.error().text().c_str());
  // Oldest first: the date leads the file name, so sorting by name sorts by day.
  QCOMPARE(names(first->files),
           (QStringList{"20241008-v1008.mp4", "20241009-v1009.mp4", "20241010-v1010.mp4"}));
  QCOMPARE(scenario_->calls().last(), toList(ytdlpArgs(cfg_, *books_, rawDir(cfg_))));
  QCOMPARE(lineCount(books_->archivePath()), 10);
  QCOMPARE(lineCount(books_->vodNamesPath()), 10);
  // The archive now has 10 entries, but the three that were really downloaded do not count as
  // cataloged, so the number stays 7.
  QCOMPARE(std::ranges::count_if(*books_->processedVods(), &ProcessedVod::cataloged), 7);
  // Twitch's downloads know only an estimate of their size until they end.
  QVERIFY(progress_.contains(QRegularExpression(
      "^downloading VOD 2024-10-10 \\(id v1010\\): 12.5% of ~48.83KiB at .*, .* left$")));
  // The ~ before the size is gone once the download has ended and the size is exact. The 12.5%
  // above is one of 8 equal parts.
  QVERIFY(progress_.contains(
      QRegularExpression("^downloading VOD 2024-10-10 \\(id v1010\\): 100.0% of 48.83KiB at .*")));
  // yt-dlp writes N/A for a speed or time it does not know yet; such a line must not reach the
  // user in that form.
  QVERIFY2(progress_.filter("N/A").isEmpty(), qPrintable(progress_.filter("N/A").join('\n')));
  QVERIFY(!log_.filter("earlier download").size());
#ifndef _WIN32
  // Mode 0750: the owner may do everything, the group may read and enter, others get nothing. Left
  // out on Windows, which has no such group and other bits.
  QCOMPARE(fs::status(rawDir(cfg_)).permissions() & fs::perms::all,
           fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
#endif

  // In dev mode only what this run brought.
  scenario_->vods.prepend({"v1011", "20241011", "Day 11", false, QString()});
  scenario_->write();
  cfg_.devMode = true;
  auto dev = downloadNew(ctx_, cfg_, folders_, logf_, room_);
  // v1008 to v1010 still lie in the raw folder from the first download, and dev mode leaves them
  // out.
  QCOMPARE(names(dev->files), QStringList{"20241011-v1011.mp4"});
  // With nothing new on the channel the run succeeds with an empty list; it is not an error.
  auto none = downloadNew(ctx_, cfg_, folders_, logf_, room_);
  QVERIFY(none->files.empty());

  // Outside dev mode what is left in the raw folder is processed too, and said so.
  scenario_->vods.prepend({"v1012", "20241012", "Day 12", false, QString()});
  scenario_->write();
  cfg_.devMode = false;
  log_.clear();
  auto all = downloadNew(ctx_, cfg_, folders_, logf_, room_);
  // Four files from before, v1008 to v1011, and the new v1012 make 5. The log line checked below
  // counts the four without the new one.
  QCOMPARE(all->files.size(), size_t(5));
  QCOMPARE(names(all->files).last(), QString("20241012-v1012.mp4"));
  QVERIFY(log_.contains("processing 4 earlier download(s) left in the raw folder"));

  // Cataloging again marks nothing twice.
  QVERIFY(seedArchive(ctx_, cfg_, folders_, logf_).has_value());
  // The second run succeeds and the channel still has its single line, so a repeated setup does
  // not make the file grow.
  QCOMPARE(lineCount(books_->scannedChannelsPath()), 1);
}

void AcquisitionTest::downloadsRecordTheStreamsChapters() {
  QVERIFY(books_->markChannelScanned("mychannel").has_value());
  const auto chapter = [](int start, int end, const QString& title) {
    return QJsonObject{{"start_time", start}, {"end_time", end}, {"title", title}};
  };
  FakeVod later{"v3", "20241003", "Three", false, QString()};
  // Unix seconds that fall on this VOD's own upload day. The other two VODs are given none, which
  // shows as NA in the file and as nullopt once read.
  later.timestamp = 1727978400;
  // The first chapter starts at 120 seconds, which leaves 0 to 120 uncovered. That gap is what the
  // untitled chapter in the expected stream fills.
  later.chapters = {chapter(120, 600, "Pok\u00e9mon"), chapter(600, 900, "Chess")};
  FakeVod oneGame{"v2", "20241002", "Two", false, QString()};
  oneGame.game = "Chess";
  // 90 minutes in seconds. A VOD with a game and no chapters becomes one chapter over its whole
  // length, 0 to 5400, so the duration has to be set here.
  oneGame.duration = 5400;
  scenario_->vods = {later, oneGame, {"v1", "20241001", "One", false, QString()}};
  scenario_->write();
  auto fetched = downloadNew(ctx_, cfg_, folders_, logf_, room_);
  QVERIFY2(fetched.has_value(), fetched ? "" : fetched.error().text().c_str());
  // yt-dlp's own lines: the game alone as a chapter, a chapter from 0 put before a later first
  // one, nothing for a VOD without, and all but ASCII escaped.
  const std::string file = slurp(books_->chaptersPath());
  QVERIFY2(file.find("v2\tNA\t[{\"title\": \"Chess\", \"start_time\": 0, \"end_time\": 5400}]\n") !=
               std::string::npos,
           file.c_str());
  // Looks for the escape as plain characters in the file, since the backslash is doubled. The
  // comparison of v3 below has the real letter, so readStreams() must undo the escape.
  QVERIFY2(file.find("\"title\": \"Pok\\u00e9mon\"") != std::string::npos, file.c_str());
  QVERIFY2(file.find("v1\tNA\t[]\n") != std::string::npos, file.c_str());
  const auto streams = books_->readStreams();
  QCOMPARE(streams.size(), size_t(3));
  QCOMPARE(
      streams.at("v3"),
      (VodStream{
          1727978400,
          {{0, 120, "<Untitled Chapter 1>"}, {120, 600, "Pok\u00e9mon"}, {600, 900, "Chess"}}}));
  QCOMPARE(streams.at("v2"), (VodStream{std::nullopt, {{0, 5400, "Chess"}}}));
  // Present but empty: at() would throw for a VOD that was not recorded, so a stream without
  // chapters still has an entry of its own.
  QCOMPARE(streams.at("v1"), VodStream{});
  // Forgetting a VOD forgets its chapters too.
  QVERIFY(books_->forgetVod("v2").has_value());
  QVERIFY(!books_->readStreams().contains("v2"));
}

// The newest three VODs are never marked, so 4 VODs give 1 archive line and 2 give none. Two VODs
// still count as a finished catalog, because the list had something in it. An empty list does not,
// whether Twitch refused it or the channel has nothing.
void AcquisitionTest::emptyListingIsNotCataloged_data() {
  QTest::addColumn<int>("vods");
  QTest::addColumn<bool>("refused");  // Twitch answers the list empty
  QTest::addColumn<bool>("cataloged");
  QTest::addColumn<int>("archived");
  QTest::newRow("refused list") << 10 << true << false << 0;
  QTest::newRow("channel without VODs") << 0 << false << false << 0;
  QTest::newRow("two VODs, none to record") << 2 << false << true << 0;
  QTest::newRow("four VODs") << 4 << false << true << 1;
}

void AcquisitionTest::emptyListingIsNotCataloged() {
  QFETCH(int, vods);
  QFETCH(bool, refused);
  QFETCH(bool, cataloged);
  QFETCH(int, archived);
  // Keeps the newest ones, as the list starts with those. A count of 0 leaves an empty list.
  scenario_->vods = scenario_->vods.mid(0, vods);
  scenario_->extra.insert("emptyListing", refused);
  scenario_->write();
  auto r = seedArchive(ctx_, cfg_, folders_, logf_);
  QCOMPARE(books_->isChannelScanned("mychannel"), cataloged);
  QCOMPARE(lineCount(books_->archivePath()), archived);
  // The rows that end in a finished catalog stop here; the rest is about the two rows with an
  // empty list.
  if (cataloged) {
    QVERIFY2(r.has_value(), r ? "" : r.error().text().c_str());
    return;
  }
  QVERIFY(is(r.error(), errCatalogEmpty));
  QCOMPARE(r.error().text(),
           std::string("Twitch listed no VOD of mychannel: the catalog is not recorded as done, "
                       "and the next run catalogs mychannel again before it downloads"));

  // Once Twitch lists the VODs, all but the newest three are recorded.
  scenario_->tenVods();
  // Both causes are undone at once: tenVods() refills the list for the row that had none, and this
  // lifts the refusal for the other row. The retry must then give the usual 7 lines.
  scenario_->extra.insert("emptyListing", false);
  scenario_->write();
  QVERIFY(seedArchive(ctx_, cfg_, folders_, logf_).has_value());
  QVERIFY(books_->isChannelScanned("mychannel"));
  QCOMPARE(lineCount(books_->archivePath()), 7);
}

// Tells a refusal that concerns one VOD from a failure of the network. The first is passed over
// and the catalog is finished. The second says nothing about the VOD, so the whole catalog stays
// open.
void AcquisitionTest::catalogPassesOverARefusedVod_data() {
  QTest::addColumn<QString>("refusal");  // of an old VOD, which the catalog reads too
  QTest::addColumn<bool>("cataloged");
  QTest::newRow("subscriber-only") << QString() << true;
  QTest::newRow("network failure") << "Unable to download JSON metadata: timed out" << false;
}

void AcquisitionTest::catalogPassesOverARefusedVod() {
  QFETCH(QString, refusal);
  QFETCH(bool, cataloged);
  // An empty refusal text selects the subscriber-only case; otherwise the peer fails v1005 with
  // the given words.
  scenario_->vods[5].subscriberOnly = refusal.isEmpty();
  scenario_->vods[5].refusal = refusal;
  scenario_->write();
  auto r = seedArchive(ctx_, cfg_, folders_, logf_);
  QCOMPARE(books_->isChannelScanned("mychannel"), cataloged);
  if (!cataloged) {
    QVERIFY(!r.has_value());
    // Had it been marked, no later run would ask for the VOD again, although only the network had
    // failed.
    QVERIFY(!books_->isArchived("v1005"));
    return;
  }
  // Passed over as history, as the others are: never downloaded, shown as skipped.
  QVERIFY2(r.has_value(), r ? "" : r.error().text().c_str());
  // Still 7, the refused one included: v1005 gets an archive line like its neighbor v1004 and
  // differs from it by the recorded reason.
  QCOMPARE(lineCount(books_->archivePath()), 7);
  QVERIFY(books_->isArchived("v1005") && books_->isArchived("v1004"));
  const auto vods = books_->processedVods();
  QVERIFY(vods.has_value());
  const auto skipped = std::ranges::find(*vods, std::string("v1005"), &ProcessedVod::id);
  QVERIFY(skipped != vods->end());
  QVERIFY(skipped->skipped.find("subscriber-only") != std::string::npos);
  QVERIFY(log_.filter("v1005").filter("subscriber-only").size() > 0);
}

void AcquisitionTest::latestVodSkipsLiveAndCountsStatus101() {
  // Index 0 is v1010, so the newest VOD that can be downloaded is v1009.
  scenario_->vods[0].live = true;
  scenario_->extra.insert("warning", "the newest broadcast is live");
  scenario_->write();
  // Marked at setup once; downloaded now, it is so no longer.
  std::ofstream(books_->catalogedPath(), std::ios::binary) << "v1008\nv1009\n";
  auto latest = downloadLatest(ctx_, cfg_, folders_, logf_, room_);
  QVERIFY2(latest.has_value(), latest ? "" : latest.error().text().c_str());
  QCOMPARE(latest->filename().string(), std::string("20241009-v1009.mp4"));
  QVERIFY(books_->isArchived("v1009"));
  QVERIFY(!books_->isArchived("v1010"));
  // The download took v1009 off the list of merely cataloged VODs and left v1008 alone.
  QCOMPARE(slurp(books_->catalogedPath()), std::string("v1008\n"));
  const auto calls = scenario_->calls();
  // One download takes two calls. The first fetches the VOD, and the second marks it in the
  // archive without fetching again, which is what --simulate together with
  // --force-write-download-archive does. Its address has the number of the file's id without the
  // leading v.
  QCOMPARE(calls.size(), 2);
  QCOMPARE(calls[0], toList(latestArgs(cfg_, *books_, rawDir(cfg_))));
  QCOMPARE(calls[1], (QStringList{"--download-archive",
                                  QString::fromStdString(pathToUtf8(books_->archivePath())),
                                  "--simulate", "--force-write-download-archive", "--no-progress",
                                  "https://www.twitch.tv/videos/1009"}));
  QVERIFY(log_.contains("yt-dlp: WARNING: the newest broadcast is live"));

  // The id asked before is that of the VOD this downloads, not of the live broadcast above it;
  // a warning on the error stream is not part of the id.
  auto id = latestVodId(ctx_, cfg_, folders_, logf_);
  // On failure the value is a question mark, so the comparison prints a mismatch where reading a
  // missing value would be undefined.
  QCOMPARE(id.value_or("?"), std::string("v1009"));
  // The three newest items are looked at, so a live broadcast on top, which the filter drops,
  // still leaves a finished VOD to find. yt-dlp exits with status 101 when --max-downloads ends
  // the run, so that status has to count as success here.
  QCOMPARE(scenario_->calls().last(),
           (QStringList{"--simulate", "--print", "id", "--playlist-items", "1-3", "--match-filter",
                        "!is_live", "--max-downloads", "1", "--no-progress",
                        "https://www.twitch.tv/mychannel/videos?filter=archives"}));
  // With the broadcast over, the same question gives v1010. The answer follows the channel each
  // time and is not kept from the call before.
  scenario_->vods[0].live = false;
  scenario_->write();
  QCOMPARE(latestVodId(ctx_, cfg_, folders_, logf_).value_or("?"), std::string("v1010"));

  // A file of the user's own that sorts last is not a VOD; the broadcast, now over, is.
  std::ofstream(rawDir(cfg_) / "zzz.mp4") << "x";
  auto again = downloadLatest(ctx_, cfg_, folders_, logf_, room_);
  QCOMPARE(again.value_or("?").filename().string(), std::string("20241010-v1010.mp4"));

  scenario_->vods.clear();
  scenario_->write();
  QCOMPARE(latestVodId(ctx_, cfg_, folders_, logf_).error().text(),
           std::string("channel has no VODs"));
}

void AcquisitionTest::onlyYtdlpsFilesAreVods() {
  // Windows' own files, a note, and an earlier VOD of the same day whose name sorts after the
  // newer one's.
  fs::create_directories(rawDir(cfg_));
  // Only the last of the four has the date and id form of a yt-dlp file name, and it alone is
  // handed on beside the new download.
  for (const char* name : {"desktop.ini", "Thumbs.db", "notes.txt", "20241010-v999.mp4"}) {
    std::ofstream(rawDir(cfg_) / name) << "x";
  }
  scenario_->vods = {{"v1000", "20241010", "Evening", false, QString()}};
  scenario_->write();
  auto fetched = downloadNew(ctx_, cfg_, folders_, logf_, room_);
  QVERIFY2(fetched.has_value(), fetched ? "" : fetched.error().text().c_str());
  // Names sort as text: after the same date, the 1 of v1000 comes before the 9 of v999, so the
  // newer VOD stands first.
  QCOMPARE(names(fetched->files), (QStringList{"20241010-v1000.mp4", "20241010-v999.mp4"}));

  auto latest = downloadLatest(ctx_, cfg_, folders_, logf_, room_);
  QVERIFY2(latest.has_value(), latest ? "" : latest.error().text().c_str());
  // Taking the last name in the folder would give v999 here. The VOD was also fetched by the call
  // before this one, and it is still found and returned.
  QCOMPARE(latest->filename().string(), std::string("20241010-v1000.mp4"));
  QCOMPARE(scenario_->calls().last().last(), QString("https://www.twitch.tv/videos/1000"));
}

// Three kinds of outcome for a channel of three VODs. A reason of the VOD's own skips v1002 and
// hands on the other two without a failure. A network error on v1002 hands on the two and reports
// a failure beside them. With the whole listing down there are no files, just the failure.
void AcquisitionTest::vodsYtdlpRefuses_data() {
  QTest::addColumn<bool>("subscriberOnly");  // the middle VOD
  QTest::addColumn<QString>("refusal");      // of the middle VOD, in other words
  QTest::addColumn<QStringList>("output");   // and an exit status 1 before anything is listed
  QTest::addColumn<QStringList>("handedOn");
  QTest::addColumn<QString>("failure");  // of the whole download
  QTest::addColumn<QString>("details");  // what it carries for Details
  QTest::addColumn<QString>("skipped");  // yt-dlp's reason for skipping v1002
  // The VODs on either side of v1002: a refusal in the middle must not stop the older one from
  // being fetched.
  const QStringList both{"20241001-v1001.mp4", "20241003-v1003.mp4"};
  QTest::newRow("subscriber-only")
      << true << "" << QStringList{} << both << ""
      << ""
      << "You must be logged into an account that has access to this subscriber-only content";
  QTest::newRow("another reason of that VOD's own")
      << false << "HTTP Error 403: Forbidden" << QStringList{} << both << ""
      << ""
      << "HTTP Error 403: Forbidden";
  const QString offline =
      "Unable to download JSON metadata: <urlopen error [Errno -3] Temporary failure in name "
      "resolution>";
  QTest::newRow("the network failed that VOD")
      << false << offline << QStringList{} << both << "yt-dlp: exit status 1"
      << "yt-dlp: ERROR: [twitch:vod] 1002: " + offline + "\n"
      << "";
  const QString down =
      "ERROR: [twitch:videos] mychannel: Unable to download JSON metadata: "
      "HTTP Error 500: Internal Server Error";
  QTest::newRow("network down") << false << "" << QStringList{down} << QStringList{}
                                << "yt-dlp: exit status 1"
                                << "yt-dlp: " + down + "\n"
                                << "";
}

void AcquisitionTest::vodsYtdlpRefuses() {
  QFETCH(bool, subscriberOnly);
  QFETCH(QString, refusal);
  QFETCH(QStringList, output);
  QFETCH(QStringList, handedOn);
  QFETCH(QString, failure);
  QFETCH(QString, details);
  QFETCH(QString, skipped);
  cfg_.devMode = true;  // only what this download brought is handed on
  scenario_->vods = {{"v1003", "20241003", "Three", false, QString()},
                     {"v1002", "20241002", "Two", false, QString()},
                     {"v1001", "20241001", "One", false, QString()}};
  scenario_->vods[1].subscriberOnly = subscriberOnly;
  scenario_->vods[1].refusal = refusal;
  // Rows with output replace the extras, so the peer prints those lines and exits with status 1.
  if (!output.isEmpty()) {
    scenario_->extra = {{"exitCode", 1}, {"extraOutput", QJsonArray::fromStringList(output)}};
  }
  scenario_->write();
  auto r = downloadNew(ctx_, cfg_, folders_, logf_, room_);
  // Nothing to hand on: the failure is the result.
  const std::optional<Error> failed = !r ? r.error() : r->refused;
  // A failure arrives in one of two places: as the error of the result when there are no files, or
  // in refused beside the files that did arrive. Both are folded into one value so that one
  // comparison serves every row.
  QCOMPARE(failed ? QString::fromStdString(failed->text()) : QString(), failure);
  QCOMPARE(failed ? QString::fromStdString(failed->logDetail()) : QString(), details);
  QCOMPARE(r ? names(r->files) : QStringList{}, handedOn);
  std::vector<SkippedVod> expected;
  if (!skipped.isEmpty()) {
    expected.push_back({"v1002", skipped.toStdString()});
  }
  QCOMPARE(r ? r->skipped : std::vector<SkippedVod>{}, expected);
  // A skipped VOD is archived, which keeps yt-dlp from asking for it again. One that the network
  // failed stays out of the archive, so the next run tries it once more.
  QCOMPARE(books_->isArchived("v1002"), !skipped.isEmpty());
  if (skipped.isEmpty()) {
    return;
  }
  QVERIFY(log_.contains("skipped VOD v1002, which yt-dlp would not fetch: " + skipped +
                        "; it is not asked for again until you press Try again in Processed "
                        "videos"));
  const auto listed = books_->processedVods();
  // A skipped VOD comes last and is listed with its id and the reason alone; the two empty strings
  // are the details it lacks.
  QCOMPARE(listed.value_or(std::vector<ProcessedVod>{}).back(),
           (ProcessedVod{"v1002", "", "", skipped.toStdString()}));

  // The next day yt-dlp passes over it, as over a VOD it fetched.
  auto next = downloadNew(ctx_, cfg_, folders_, logf_, room_);
  QVERIFY2(next.has_value(), next ? "" : next.error().text().c_str());
  // v1001 and v1003 are in the archive as downloaded and v1002 as skipped, so nothing is left to
  // fetch, to skip again or to report.
  QVERIFY(next->files.empty() && next->skipped.empty() && !next->refused);
}

// An exitCode of -1 leaves the scenario as init() wrote it; from 0 on, the peer prints the output
// lines and exits with that status. An empty identity expects neither of the two error kinds.
void AcquisitionTest::lookup_data() {
  QTest::addColumn<QString>("channel");
  QTest::addColumn<QString>("program");  // the yt-dlp path; the peer when empty
  QTest::addColumn<QStringList>("output");
  QTest::addColumn<int>("exitCode");
  QTest::addColumn<QString>("error");     // {TMP}: the temporary folder
  QTest::addColumn<QString>("identity");  // notFound: the channel's fault; couldNotRun: not
  QTest::addColumn<QStringList>("logged");
  QTest::newRow("found") << "MYCHANNEL"
                         << "" << QStringList{} << -1 << ""
                         << "" << QStringList{};
  QTest::newRow("unknown channel")
      << "nobody"
      << "" << QStringList{} << -1 << "Twitch has no channel named nobody"
      << "notFound"
      << QStringList{"yt-dlp: ERROR: [twitch:videos] nobody: Unable to find channel nobody"};
  // A failed run that prints no reason is taken as an unknown channel. The network rows below end
  // with the same status 1, so what tells them apart is the printed text.
  QTest::newRow("failure without output")
      << "mychannel"
      << "" << QStringList{} << 1 << "Twitch has no channel named mychannel"
      << "notFound" << QStringList{};
  QTest::newRow("yt-dlp not installed yet")
      << "mychannel"
      << "{TMP}/cache/vantrel/bin/yt-dlp" << QStringList{} << -1
      << "yt-dlp is not available yet: fork/exec {TMP}/cache/vantrel/bin/yt-dlp: " +
             startFailure("no such file or directory", 2 /* ERROR_FILE_NOT_FOUND */)
      << "couldNotRun" << QStringList{};
  // A bare name is searched for on the PATH, while a name with folders is started directly, so the
  // two rows fail with different words.
  QTest::newRow("yt-dlp not on the PATH")
      << "mychannel"
      << "no-such-yt-dlp-vantrel" << QStringList{} << -1
      << "yt-dlp is not available yet: could not find the program \"no-such-yt-dlp-vantrel\": it "
         "is not installed, or not on the search path"
      << "couldNotRun" << QStringList{};
  // lookup() creates this file for every row, but only this row runs it. Unix refuses it for its
  // missing execute bit, Windows because it is no program.
  QTest::newRow("yt-dlp not executable")
      << "mychannel"
      << "{TMP}/yt-dlp" << QStringList{} << -1
      << "yt-dlp is not available yet: fork/exec {TMP}/yt-dlp: " +
             startFailure("permission denied", 193 /* ERROR_BAD_EXE_FORMAT */)
      << "couldNotRun" << QStringList{};
  const QString offline =
      "ERROR: [twitch:videos] mychannel: Unable to download JSON metadata: "
      "<urlopen error [Errno -3] Temporary failure in name resolution>";
  QTest::newRow("no network") << "mychannel"
                              << "" << QStringList{offline} << 1
                              << "could not reach Twitch: " + offline << "couldNotRun"
                              << QStringList{"yt-dlp: " + offline};
  const QString down = "ERROR: [twitch:videos] mychannel: HTTP Error 503: Service Unavailable";
  QTest::newRow("twitch down") << "mychannel"
                               << "" << QStringList{down} << 1 << "could not reach Twitch: " + down
                               << "couldNotRun" << QStringList{"yt-dlp: " + down};
  // Refused before yt-dlp starts, with an error that belongs to neither kind, and nothing is
  // logged.
  QTest::newRow("empty channel") << ""
                                 << "" << QStringList{} << -1 << "channel is empty"
                                 << "" << QStringList{};
  // The line break is shown as an escape in the message, which keeps the error on one line.
  QTest::newRow("not a Twitch name, never asked for")
      << "my\nchannel"
      << "" << QStringList{} << -1
      << "channel name \"my\\nchannel\" is not valid: a Twitch channel name has 1 to 25 "
         "letters, digits or underscores"
      << "notFound" << QStringList{};
}

void AcquisitionTest::lookup() {
  QFETCH(QString, channel);
  QFETCH(QString, program);
  QFETCH(QStringList, output);
  QFETCH(int, exitCode);
  QFETCH(QString, error);
  QFETCH(QString, identity);
  QFETCH(QStringList, logged);
  if (exitCode >= 0) {
    scenario_->extra.insert("exitCode", exitCode);
    scenario_->extra.insert("extraOutput", QJsonArray::fromStringList(output));
    scenario_->write();
  }
  std::ofstream(tmp_->path().toStdString() + "/yt-dlp") << "#!/bin/sh\n";  // mode 0644
  if (!program.isEmpty()) {
    // replace() changes the string it is called on, so it works on a copy of the fetched value.
    cfg_.ytdlpPath = QString(program).replace("{TMP}", tmp_->path()).toStdString();
  }
  cfg_.channel = channel.toStdString();
  auto r = lookupChannel(ctx_, cfg_, folders_, logf_);
  if (error.isEmpty()) {
    QVERIFY2(r.has_value(), r ? "" : r.error().text().c_str());
    // The channel goes into the address as the user typed it, in capitals here.
    QCOMPARE(scenario_->calls().last(),
             (QStringList{"--simulate", "--flat-playlist", "--playlist-items", "1", "--print",
                          "%(uploader)s", "--no-progress",
                          "https://www.twitch.tv/MYCHANNEL/videos?filter=archives"}));
  } else {
    QCOMPARE(QString::fromStdString(r.error().text()), error.replace("{TMP}", tmp_->path()));
    // The two kinds exclude each other: a channel that does not exist is the user's to correct,
    // while a lookup that could not run says nothing about the name.
    QCOMPARE(is(r.error(), errChannelNotFound), identity == "notFound");
    QCOMPARE(is(r.error(), errLookupFailed), identity == "couldNotRun");
    // Known as Twitch being out of reach by what yt-dlp said, once, here.
    QCOMPARE(is(r.error(), errNetworkDown), error.startsWith("could not reach Twitch"));
  }
  // The whole log is compared, so a line too many fails the row just as a missing one does.
  QCOMPARE(log_, logged);
}

void AcquisitionTest::cancellingEndsThePeerAndLeavesTheChannelUnmarked() {
  const QString pidFile = tmp_->path() + "/child.pid";
  // The peer starts a child, notes both process ids in files and falls silent after two items, so
  // the cancel comes while work is under way.
  scenario_->extra = {{"spawnChild", true}, {"childPidFile", pidFile}, {"hangAfterItems", 2}};
  scenario_->write();
  // The catalog is cancelled in round 0 and the download in round 1. The pid file is removed
  // before each round; otherwise the second canceller would see the file of the first and fire too
  // early.
  for (int round = 0; round < 2; ++round) {
    QFile::remove(pidFile);
    auto [ctx, cancel] = Context::withCancel(ctx_);
    // Cancelled once yt-dlp's child is there, so that a process tree has to be ended.
    std::thread canceller([&, cancel = cancel] {
      (void)QTest::qWaitFor([&] { return QFile::exists(pidFile); }, 10000);
      cancel();
    });
    const auto started = std::chrono::steady_clock::now();
    std::optional<Error> err;
    if (round == 0) {
      err = seedArchive(ctx, cfg_, folders_, logf_).error();
    } else {
      err = downloadNew(ctx, cfg_, folders_, logf_, room_).error();
    }
    // Joined before the checks, because a failing QVERIFY returns from the function, and
    // destroying a thread that is still joinable ends the program.
    canceller.join();
    // The time includes starting the peer and waiting for its pid file. The peer would hang on by
    // itself, so a short time shows that the cancel ended it.
    QVERIFY(std::chrono::steady_clock::now() - started < 6s);
    QVERIFY(is(*err, errCanceled));
    QVERIFY2(err->text().starts_with(round == 0 ? "yt-dlp archive catalog: " : "yt-dlp: "),
             err->text().c_str());
    // Gives 0 when the file is missing or holds no number, which is why the pid is checked to be
    // above 0 before asking whether the process is gone.
    auto readPid = [](const QString& path) {
      QFile f(path);
      return f.open(QIODevice::ReadOnly) ? pid_t(f.readAll().trimmed().toInt()) : pid_t(0);
    };
    const pid_t child = readPid(pidFile);
    QVERIFY(child > 0);
    // The child may take a moment to disappear and is polled for. The parent is checked at once,
    // since the call that ran it has already returned.
    QTRY_VERIFY_WITH_TIMEOUT(processGone(child), 5000);
    QVERIFY(processGone(readPid(pidFile + ".parent")));
    // A half-finished catalog must not count as done, or the VODs it had not reached would be
    // downloaded as new.
    QVERIFY(!books_->isChannelScanned("mychannel"));
  }
}

void AcquisitionTest::cancellingAParallelDownloadClosesEveryConnection() {
  // Eight fragments that take seconds each at the server's pace, so that all four connections
  // are busy when the cancel comes.
  const fs::path vod = fs::path(tmp_->path().toStdString()) / "vod";
  fs::create_directories(vod);
  std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-PLAYLIST-TYPE:VOD\n";
  for (int k = 0; k < 8; ++k) {
    std::ofstream(vod / (std::to_string(k) + ".ts"), std::ios::binary) << std::string(1000000, 'G');
    playlist += "#EXTINF:2.000,\n" + std::to_string(k) + ".ts\n";
  }
  std::ofstream(vod / "index.m3u8", std::ios::binary) << playlist + "#EXT-X-ENDLIST\n";
  // Four connections at 100e3 each use 400e3 of the 10e6 in total, so the limit per connection
  // sets the pace and the four do not slow one another down.
  HlsServer server(vod, {.perConnection = 100e3, .total = 10e6});
  QVERIFY(!server.masterUrl().isEmpty());
  const QString pidFile = tmp_->path() + "/child.pid";
  scenario_->extra = {{"hls", server.masterUrl()}, {"spawnChild", true}, {"childPidFile", pidFile}};
  scenario_->write();
  // Fewer than the 8 fragments, so there is always another one waiting and all four connections
  // stay busy.
  cfg_.downloadConnections = 4;

  auto [ctx, cancel] = Context::withCancel(ctx_);
  // Starts as a success, so the failure checked below can only come from the thread.
  Result<Downloads> got = Downloads{};
  std::thread download([&, ctx = ctx] { got = downloadNew(ctx, cfg_, folders_, logf_, room_); });
  // Cancels once all four connections are open at the server; an earlier cancel would not show
  // that each of them gets closed.
  QTRY_COMPARE_WITH_TIMEOUT(server.figures().open, 4, 20000);
  cancel();
  // The thread writes got without a lock, so it is read after the join.
  download.join();
  QVERIFY(!got);
  QVERIFY(is(got.error(), errCanceled));
  // The highest count over the whole run: the setting was reached and not exceeded.
  QCOMPARE(server.figures().mostAtOnce, 4);
  QCOMPARE(server.figures().segments, 0);  // none finished: the cancel came mid-download
  auto readPid = [](const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? pid_t(f.readAll().trimmed().toInt()) : pid_t(0);
  };
  QVERIFY(readPid(pidFile) > 0);
  QTRY_VERIFY_WITH_TIMEOUT(processGone(readPid(pidFile)), 5000);
  QVERIFY(processGone(readPid(pidFile + ".parent")));
  // Skips the last check alone; by now the ended processes and the error have been verified under
  // Wine too.
  if (underWine()) {
    QSKIP("Wine: the sockets of a killed program can stay open in wineserver after it is gone");
  }
  QTRY_COMPARE_WITH_TIMEOUT(server.figures().open, 0, 5000);
}

void AcquisitionTest::downloadsNeedRoom_data() {
  QTest::addColumn<bool>("latest");
  QTest::addColumn<double>("freeGiB");
  QTest::addColumn<double>("newestGiB");  // the sizes yt-dlp's progress claims
  QTest::addColumn<double>("olderGiB");
  QTest::addColumn<QString>("room");  // the refusal after "not enough free space on <work>: "
  QTest::addColumn<int>("calls");
  QTest::addColumn<QStringList>("handedOn");
  QTest::addColumn<QStringList>("archived");
  // A start needs 5.0 GB whatever the VODs weigh, so yt-dlp is not called at all. What an earlier
  // run left is still handed on.
  QTest::newRow("too full to start") << false << 4.5 << 1.0 << 1.0 << "need 5.0 GB, have 4.5 GB"
                                     << 0 << QStringList{"20240901-v0.mp4"} << QStringList{};
  // At its first progress line, a quarter of the first of its 8 fragments in, the older VOD
  // still needs 31/32 of 3 GiB and 3 GiB for the copy.
  QTest::newRow("older VOD does not fit")
      << false << 5.5 << 1.0 << 3.0 << "need 6.0 GB, have 5.5 GB" << 1
      << QStringList{"20240901-v0.mp4", "20241002-v2.mp4"} << QStringList{"v2"};
  // Each VOD needs close to 1 GiB for the rest of the download and 1 GiB for the copy, about 2 of
  // the 5.5 that are free.
  QTest::newRow("everything fits")
      << false << 5.5 << 1.0 << 1.0 << "" << 1
      << QStringList{"20240901-v0.mp4", "20241001-v1.mp4", "20241002-v2.mp4"}
      << QStringList{"v1", "v2"};
  // The need is rounded up and the free space down, to a tenth: 4.9999 shows as 4.9. Ordinary
  // rounding would give the puzzling text need 5.0, have 5.0.
  QTest::newRow("latest: too full to start")
      << true << 4.9999 << 3.0 << 1.0 << "need 5.0 GB, have 4.9 GB" << 0 << QStringList{}
      << QStringList{};
  // The same sum for the single VOD: 31/32 of 3 GiB plus 3 GiB is 5.90625, shown as 6.0. With no
  // older file to fall back on, the refusal is the whole result.
  QTest::newRow("latest: does not fit") << true << 5.5 << 3.0 << 1.0 << "need 6.0 GB, have 5.5 GB"
                                        << 1 << QStringList{} << QStringList{};
}

void AcquisitionTest::downloadsNeedRoom() {
  QFETCH(bool, latest);
  QFETCH(double, freeGiB);
  QFETCH(double, newestGiB);
  QFETCH(double, olderGiB);
  QFETCH(QString, room);
  QFETCH(int, calls);
  QFETCH(QStringList, handedOn);
  QFETCH(QStringList, archived);
  free_ = static_cast<std::uint64_t>(freeGiB * double(gigabyte));
  scenario_->vods = {{"v2", "20241002", "Two", false, QString(), newestGiB * double(gigabyte)},
                     {"v1", "20241001", "One", false, QString(), olderGiB * double(gigabyte)}};
  // Slow enough that a download nobody stops finishes and lands in the archive.
  scenario_->extra = {{"chunkDelayMs", 300}};
  scenario_->write();
  fs::create_directories(rawDir(cfg_));
  // Has the name of a VOD but no archive entry: the download of new VODs hands it on, the one for
  // the latest must not take it for its own result.
  std::ofstream(rawDir(cfg_) / "20240901-v0.mp4") << "left by an earlier run";
  const QString refusal = room.isEmpty() ? QString()
                                         : "not enough free space on " +
                                               QString::fromStdString(cfg_.workDir) + ": " + room;

  // The two functions report a refusal differently: the latest VOD fails outright, while the
  // download of new ones succeeds and carries the refusal beside the files it can hand on.
  if (latest) {
    auto r = downloadLatest(ctx_, cfg_, folders_, logf_, room_);
    QVERIFY(!r);
    QVERIFY(is(r.error(), errNotEnoughSpace));
    QCOMPARE(QString::fromStdString(r.error().text()), refusal);
  } else {
    auto r = downloadNew(ctx_, cfg_, folders_, logf_, room_);
    QVERIFY2(r.has_value(), r ? "" : r.error().text().c_str());
    QCOMPARE(names(r->files), handedOn);
    QCOMPARE(r->refused ? QString::fromStdString(r->refused->text()) : QString(), refusal);
    QVERIFY(!r->refused || is(*r->refused, errNotEnoughSpace));
  }
  QCOMPARE(scenario_->calls().size(), calls);
  // Builds one entry for each VOD, empty when it is not archived. The pattern matches any
  // character, so the empty entries drop out.
  QCOMPARE(QStringList({books_->isArchived("v1") ? "v1" : "", books_->isArchived("v2") ? "v2" : ""})
               .filter(QRegularExpression(".")),
           archived);
  // A stopped download keeps its piece for yt-dlp to go on with next time.
  if (!refusal.isEmpty() && calls > 0) {
    // The VOD that did not fit is the 3 GiB one: v2 for the latest, v1 for the run that had
    // already finished v2. With 0 calls nothing had started, so there is no piece to look for.
    const QString stopped = latest ? "20241002-v2.mp4" : "20241001-v1.mp4";
    QVERIFY(!fs::exists(rawDir(cfg_) / stopped.toStdString()));
    QVERIFY(fs::exists(rawDir(cfg_) / (stopped.toStdString() + ".part")));
  }
}

void AcquisitionTest::downloadSizes() {
  // Downloaded bytes, total, estimate, fragment and fragment count, as yt-dlp's numbers.
  const auto need = [](const char* numbers) -> double {
    const auto s = parseDownloadSize(
        fmt::format("VANTREL-PROGRESS 20241002|v2|{}|  1.00MiB/s|00:10", numbers));
    // Gives the result in GiB, so that the expected values below can be worked out by hand; -1
    // means that the line told no usable size.
    return s ? double(s->stillNeeded()) / double(gigabyte) : -1;
  };
  // Half of it still to come, and the copy.
  QCOMPARE(need("1073741824|2147483648|NA|NA|NA"), 3.0);
  // Twitch: the total unknown until the end, the estimate meanwhile.
  QCOMPARE(need("0|NA|1610612736.0|0|300"), 3.0);
  // A quarter of 1.5 GiB has arrived: 1.125 still to come and 1.5 for the copy make 2.625. The
  // half byte in the estimate must not spoil the parsing.
  QCOMPARE(need("402653184|NA|1610612736.5|75|300"), 2.625);
  // Nothing is left to download, so the 0.5 GiB of the copy alone remains.
  QCOMPARE(need("536870912|536870912|NA|NA|NA"), 0.5);  // finished, the copy still to make
  // Without a size the fragments tell how far it has come, not how much room it takes.
  QCOMPARE(need("1048576|NA|NA|3|10"), -1.0);
  // An unknown number of downloaded bytes counts as none: 1 GiB to come and 1 GiB for the copy.
  QCOMPARE(need("NA|NA|1073741824.0|NA|NA"), 2.0);
  // A size of 0 is treated as unknown; taken at its word, it would say that no room is needed.
  QCOMPARE(need("0|0|NA|NA|NA"), -1.0);
  // Text after a number spoils the whole field, and the line gives no size. A negative total below
  // is turned down as well.
  QCOMPARE(need("12 apples|NA|NA|NA|NA"), -1.0);
  QCOMPARE(need("1|-5|NA|NA|NA"), -1.0);
  // The form made for display, with a percentage and rounded units, is not read as a size, and
  // neither is yt-dlp's own progress line without the marker.
  QVERIFY(!parseDownloadSize("VANTREL-PROGRESS 20241002|v2| 50.0%|  2.00GiB|1.00MiB/s|00:10"));
  QVERIFY(!parseDownloadSize("[download] 10.0% of 1.00GiB"));
}

void AcquisitionTest::silentYtdlpIsEndedWithItsChildren_data() {
  QTest::addColumn<QString>("step");
  QTest::addColumn<bool>("hangs");  // else it downloads slowly, reporting its progress
  QTest::newRow("download hangs") << "download" << true;
  QTest::newRow("latest VOD hangs") << "latest" << true;
  QTest::newRow("catalog hangs") << "catalog" << true;
  QTest::newRow("lookup hangs") << "lookup" << true;
  QTest::newRow("slow download") << "download" << false;
  QTest::newRow("slow latest VOD") << "latest" << false;
}

void AcquisitionTest::silentYtdlpIsEndedWithItsChildren() {
  QFETCH(QString, step);
  QFETCH(bool, hangs);
  const QString pidFile = tmp_->path() + "/child.pid";
  if (hangs) {
    // The peer stops before its first item, so no output ever restarts the silence limit.
    scenario_->extra = {{"spawnChild", true}, {"childPidFile", pidFile}, {"hangAfterItems", 0}};
  } else {
    // Eight chunks half a second apart: longer than the limit, never silent for as long.
    scenario_->vods = {{"v1", "20240101", "One", false, QString()}};
    scenario_->extra = {{"chunkDelayMs", 500}};
  }
  scenario_->write();
  // The limit runs from the last output, not from the start, which is what the slow rows show:
  // they last longer than 2 seconds and still succeed.
  const Context ctx = withSilenceLimit(ctx_, 2s);
  const auto started = std::chrono::steady_clock::now();
  // The four functions return results of different types. This brings each down to an Error, with
  // the text none for success, so the checks below are shared.
  auto errorOf = [](const auto& r) { return r ? Error("none") : r.error(); };
  std::optional<Error> err;
  if (step == "download") {
    err = errorOf(downloadNew(ctx, cfg_, folders_, logf_, room_));
  } else if (step == "latest") {
    err = errorOf(downloadLatest(ctx, cfg_, folders_, logf_, room_));
  } else if (step == "catalog") {
    err = errorOf(seedArchive(ctx, cfg_, folders_, logf_));
  } else {
    err = errorOf(lookupChannel(ctx, cfg_, folders_, logf_));
  }
  const auto took = std::chrono::steady_clock::now() - started;
  if (!hangs) {
    QCOMPARE(err->text(), std::string("none"));
    // Shows that the run really outlasted the limit; a quicker one would pass without testing
    // anything.
    QVERIFY(took > 2s);
    QVERIFY(fs::exists(rawDir(cfg_) / "20240101-v1.mp4"));
    return;
  }
  QCOMPARE(err->text(), std::string("yt-dlp stopped responding (no output for 2 seconds)"));
  // Long before that, one line said what was waited for.
  const QString waiting =
      QString(
          "still waiting for yt-dlp to %1: it has printed nothing for 666 "
          "ms, and is stopped after 2 seconds without output")
          .arg(QMap<QString, QString>{{"download", "download the new VODs of mychannel"},
                                      {"latest", "download the newest VOD of mychannel"},
                                      {"catalog", "catalog the VODs of mychannel"},
                                      {"lookup", "look up the Twitch channel mychannel"}}[step]);
  // Once, or again when the first output came late (a slow start).
  const QStringList notices = log_.filter("still waiting");
  // The notice comes after a third of the limit: 2000 ms / 3 is 666 ms, rounded down. Every notice
  // found must have exactly this text.
  QVERIFY(!notices.isEmpty());
  for (const QString& notice : notices) {
    QCOMPARE(notice, waiting);
  }
  // A hung lookup says nothing about the channel.
  QCOMPARE(is(err, errSilent), step != "lookup");
  QCOMPARE(is(err, errLookupFailed), step == "lookup");
  QVERIFY(!is(err, errChannelNotFound));
  QVERIFY(!books_->isChannelScanned("mychannel"));
  QFile pid(pidFile);
  QVERIFY(pid.open(QIODevice::ReadOnly));
  const qint64 child = pid.readAll().trimmed().toLongLong();
  QVERIFY(child > 0);
  // Ending yt-dlp alone would leave its child running, so the child itself is watched until it is
  // gone.
  QTRY_VERIFY_WITH_TIMEOUT(processGone(child), 5000);
}

void AcquisitionTest::refusesMissingPieces() {
  const auto fault = [](const char* step) {
    return QString("%1 was started without a context or a log, which is a fault in Vantrel")
        .arg(step);
  };
  // Each function is called either with an empty context or with no log function, and names its
  // own step in the error. The words are matched in full because they are what the user would
  // report.
  QCOMPARE(QString::fromStdString(lookupChannel(Context(), cfg_, folders_, logf_).error().text()),
           fault("the channel lookup"));
  QCOMPARE(QString::fromStdString(seedArchive(ctx_, cfg_, folders_, nullptr).error().text()),
           fault("the record of the channel's earlier VODs"));
  QCOMPARE(QString::fromStdString(downloadNew(Context(), cfg_, folders_, logf_).error().text()),
           fault("the download of new VODs"));
  QCOMPARE(QString::fromStdString(downloadLatest(ctx_, cfg_, folders_, nullptr).error().text()),
           fault("the download of the latest VOD"));
  QCOMPARE(QString::fromStdString(latestVodId(Context(), cfg_, folders_, logf_).error().text()),
           fault("the lookup of the latest VOD"));
  // All five calls were turned down before a process was started.
  QVERIFY(scenario_->calls().isEmpty());

  // A work folder that cannot be made stops the download before yt-dlp runs.
  std::ofstream(tmp_->path().toStdString() + "/file") << "x";
  // The parent of this path is a regular file, so no folder can be made below it on any system.
  cfg_.workDir = (tmp_->path() + "/file/work").toStdString();
  auto r = downloadNew(ctx_, cfg_, folders_, logf_, room_);
  QVERIFY(r.error().text().starts_with("mkdir "));
  QVERIFY(scenario_->calls().isEmpty());

  // Blank lines do not count and the spaces around a line are cut off. Text with nothing but
  // blanks gives a fixed phrase, so an error message never ends empty.
  QCOMPARE(lastLine("  \n\t\n"), std::string("no output"));
  QCOMPARE(lastLine("first\n  last one  \n\n \n"), std::string("last one"));
}

void AcquisitionTest::outdatedWarningOnceADay() {
  auto day = std::chrono::year_month_day(std::chrono::year(2026), std::chrono::month(12),
                                         std::chrono::day(18));
  // The function holds a reference to day, so assigning to day further down moves the date that
  // the gate sees.
  OutdatedWarningGatePeer::setToday(outdatedWarningGate(), [&day] { return day; });
  scenario_->extra.insert("outdated", true);
  scenario_->write();
  const QString head =
      "yt-dlp: WARNING: You are using an outdated version of yt-dlp (2025.06.30), older than 90 "
      "days.";
  const auto warned = [&] {
    // Each of the four lines of the warning matches at least one of these words, so a follow-up
    // line that slipped through without its first line would be noticed.
    return log_.filter(QRegularExpression("outdated|latest version|--update|--no-update"));
  };
  // Every way yt-dlp is called, one after the other on one day: the warning once, whole.
  QVERIFY(seedArchive(ctx_, cfg_, folders_, logf_).has_value());
  QVERIFY(downloadNew(ctx_, cfg_, folders_, logf_, room_).has_value());
  QVERIFY(latestVodId(ctx_, cfg_, folders_, logf_).has_value());
  QVERIFY(downloadLatest(ctx_, cfg_, folders_, logf_, room_).has_value());
  // Four functions ran and each call could have brought the warning. The log has its four lines
  // once, which means the indented lines are held back together with the head.
  QCOMPARE(warned(),
           (QStringList{head,
                        "yt-dlp:          It is strongly recommended to always use the latest "
                        "version.",
                        "yt-dlp:          Run \"yt-dlp --update\" or \"yt-dlp -U\" to update.",
                        "yt-dlp:          To suppress this warning, add --no-update to your "
                        "command/config."}));
  // The lines around it are still logged.
  QVERIFY(log_.contains(QRegularExpression("^yt-dlp: \\[download\\] Destination: .*")));

  // The next day once more.
  log_.clear();
  // Goes through a day count, so the step would also be right at the end of a month or a year.
  day = std::chrono::year_month_day(std::chrono::sys_days(day) + std::chrono::days(1));
  QVERIFY(downloadNew(ctx_, cfg_, folders_, logf_, room_).has_value());
  QVERIFY(downloadNew(ctx_, cfg_, folders_, logf_, room_).has_value());
  // Two downloads on the new day, and again one warning of 4 lines.
  QCOMPARE(warned().size(), 4);
  QCOMPARE(warned().first(), head);
  // The gate lives on after this function while day does not, so it gets the real date back before
  // day goes out of scope.
  OutdatedWarningGatePeer::setToday(outdatedWarningGate(), localToday);
}

void AcquisitionTest::aFailingYtdlpSaysWhyInTheLogAndDetails_data() {
  QTest::addColumn<QString>("step");
  QTest::addColumn<QString>("failure");
  QTest::newRow("catalog") << "catalog"
                           << "yt-dlp archive catalog: exit status 2";
  QTest::newRow("download") << "download"
                            << "yt-dlp: exit status 2";
  QTest::newRow("latest") << "latest"
                          << "yt-dlp latest: exit status 2";
}

void AcquisitionTest::aFailingYtdlpSaysWhyInTheLogAndDetails() {
  QFETCH(QString, step);
  QFETCH(QString, failure);
  // Debian's own yt-dlp, named in the settings, refuses an option it does not know.
  const QString old = tmp_->path() + "/usr/bin/yt-dlp";
  // The copy turns down an option it does not know and exits with status 2 before it lists
  // anything.
  QVERIFY(scenario_->placeOldCopy(old));
  scenario_->write();
  cfg_.ytdlpPath = old.toStdString();
  std::optional<Error> failed;
  if (step == "catalog") {
    auto r = seedArchive(ctx_, cfg_, folders_, logf_);
    failed = r ? std::nullopt : std::optional(r.error());
  } else if (step == "download") {
    auto r = downloadNew(ctx_, cfg_, folders_, logf_, room_);
    // A download can succeed and carry its failure in refused, so both places are looked at here;
    // the other two steps have just the error.
    failed = r ? r->refused : std::optional(r.error());
  } else {
    auto r = downloadLatest(ctx_, cfg_, folders_, logf_, room_);
    failed = r ? std::nullopt : std::optional(r.error());
  }
  QVERIFY(failed);
  QCOMPARE(QString::fromStdString(failed->text()), failure);
  // Every line it printed reaches the log; its error line, lower case as it is, Details too.
  const QString refusal = "yt-dlp: error: no such option: --no-quiet";
  QVERIFY2(log_.contains("yt-dlp: Usage: yt-dlp [OPTIONS] URL [URL...]"),
           qPrintable(log_.join('\n')));
  // The prefix stands twice: yt-dlp puts its own name before the error, and the log adds another
  // in front of every line.
  QVERIFY2(log_.contains("yt-dlp: " + refusal), qPrintable(log_.join('\n')));
  QVERIFY2(QString::fromStdString(failed->logDetail()).contains(refusal),
           failed->logDetail().c_str());
  QVERIFY(!books_->isChannelScanned("mychannel"));
}

void AcquisitionTest::aFailingLookupCarriesYtdlpsWords_data() {
  QTest::addColumn<QString>("step");
  QTest::addColumn<QString>("failure");
  QTest::newRow("latest id") << "latest id"
                             << "yt-dlp latest id: exit status 1";
  QTest::newRow("archive record") << "record"
                                  << "yt-dlp archive record: exit status 1";
}

void AcquisitionTest::aFailingLookupCarriesYtdlpsWords() {
  QFETCH(QString, step);
  QFETCH(QString, failure);
  const QString copy = tmp_->path() + "/bin/yt-dlp";
  const QString why = "ERROR: [twitch:vod] 1002: Unable to download JSON metadata: HTTP Error 500";
  // The copy prints nothing on its normal output, these two lines as errors, and exits with status
  // 1. The warning ahead of the error checks that Details gets the error line and not everything
  // that was printed.
  QVERIFY(scenario_->placeAnsweringCopy(copy, {"", "WARNING: retrying\n" + why, 1}));
  scenario_->write();
  cfg_.ytdlpPath = copy.toStdString();
  std::optional<Error> failed;
  if (step == "record") {
    // The file itself does not exist; its name carries the id to record.
    auto r =
        recordLatestInArchive(ctx_, cfg_, folders_, logf_, rawDir(cfg_) / "20241002-v1002.mp4");
    failed = r ? std::nullopt : std::optional(r.error());
  } else {
    auto r = latestVodId(ctx_, cfg_, folders_, logf_);
    failed = r ? std::nullopt : std::optional(r.error());
  }
  QVERIFY(failed);
  QCOMPARE(QString::fromStdString(failed->text()), failure);
  // Details has yt-dlp's own error line, not only its exit status.
  QCOMPARE(QString::fromStdString(failed->logDetail()), "yt-dlp: " + why + "\n");
}

// Runs on an application object without a display, so it works on a machine with no screen, while
// timers and the polling checks still have an event loop.
QTEST_GUILESS_MAIN(AcquisitionTest)
#include "tst_acquisition.moc"

// The update run against stand-ins: what it shows, asks and leaves behind.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "launcher/update/UpdateRun.h"
#include "tests/unit/update/Fakes.h"

namespace korvan::update {
namespace {

using testing::Answer;
using testing::DroppedMidway;
using testing::FakeController;
using testing::FakeInstallation;
using testing::FakeStorage;
using testing::Found;
using testing::Journal;
using testing::Refused;

// One installation with its controller and bucket: pass code PC-7 (login 7),
// mark 4, folder C:\K.
struct World {
  Journal journal;
  FakeController controller{journal};
  FakeStorage storage{journal};
  FakeInstallation files{journal};
  std::size_t bytes = 0;
  RunSettings settings{"PC-7", 0, {}};

  World() {
    controller.logins["PC-7"] = 7;
    files.mark = 4;
    files.folders = {"C:\\K"};
    settings.Ahead.Backoff = std::chrono::milliseconds(1);  // the order of things is tested, not the pause
    testing::Watch().run = std::this_thread::get_id();
    testing::Watch().strays = 0;
  }
  ~World() { EXPECT_EQ(testing::Watch().strays, 0) << "calls off the run's thread"; }

  Journal Run() {
    UpdateRun run(controller, storage, files, testing::RecordingProgress(journal, bytes), settings);
    run.Run();
    return journal;
  }
};

const std::vector<std::string> kHead = {"line Conectando ao Controller",
                                        "connect",
                                        "line Controller Conectado",
                                        "login PC-7",
                                        "folders",
                                        "downloads 4 7"};
const std::vector<std::string> kTail = {"close", "line Download Completo.", "pause 300"};

std::vector<std::string> Joined(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A row's turn as the run's thread shows it; its fetch may have gone out earlier.
std::vector<std::string> Fetched(const std::string& path, const std::string&) {
  return {"line Baixando " + path, "row " + path};
}

// Row 5 of one kind, then row 6, a plain file that arrives: whether the run
// reaches row 6 shows whether row 5 ended it.
TEST(UpdateRun, EachKindOfRow) {
  const std::vector<std::string> next = Joined({Fetched("C:\\K\\Next.dll", "Next.dll"), {"mark 6"}});
  const std::string dll = "C:\\K\\Um.dll", zip = "C:\\K\\Pacote.zip";
  const std::string leftForNextRun = "; the row is left for the next run.";
  const std::string cannotCreate = "Cannot create file \"C:\\Falta\\Um.dll.5.~kz\". No such folder";
  struct Case {
    const char* name;
    std::string path;
    std::optional<Answer> answer;       // none: 404 NoSuchKey
    std::optional<std::string> before;  // the file at the path before the run
    std::vector<std::string> expected;  // between the head and the tail
    std::optional<std::string> after;   // the file at the path after the run
    std::int32_t mark;
    std::string unpacked{};  // content of the archive's unpacked file, "" for none
  } cases[] = {
      {"200", dll, Found("new"), "old", Joined({Fetched(dll, "Um.dll"), {"mark 5"}, next}), "new", 6},
      {"404 passed over", dll, std::nullopt, "old",
       Joined({Fetched(dll, "Um.dll"), {"box Not Found", "mark 5"}, next}), "old", 6},
      {"403 AccessDenied passed over", dll, Refused(403, "Forbidden", "AccessDenied"), "old",
       Joined({Fetched(dll, "Um.dll"), {"box Forbidden", "mark 5"}, next}), "old", 6},
      {"500 left for the next run", dll, Refused(500, "Internal Server Error", "InternalError"), "old",
       Joined({Fetched(dll, "Um.dll"),
               {"box Internal Server Error",
                "quiet The storage answered 500 Internal Server Error" + leftForNextRun}}),
       "old", 4},
      {"RequestTimeTooSkewed left for the next run", dll, Refused(403, "Forbidden", "RequestTimeTooSkewed"),
       "old",
       Joined({Fetched(dll, "Um.dll"),
               {"box Forbidden", "quiet The storage answered 403 Forbidden" + leftForNextRun}}),
       "old", 4},
      {"connection lost", dll, DroppedMidway("new bytes", "Connection reset by peer"), "old",
       Joined({Fetched(dll, "Um.dll"), {"quiet Connection reset by peer"}}), "old", 4},
      // Bytes that are not the object's: never put in place, the row stays.
      {"corrupt body left for the next run", dll, Answer{200, "OK", "bad bytes", std::nullopt, true}, "old",
       Joined({Fetched(dll, "Um.dll"),
               {"red Baixando " + dll + " - O arquivo baixado está corrupto.",
                "quiet The downloaded body does not match its MD5: expected expected-md5, received "
                "received-md5"}}),
       "old", 4},
      {"folder missing", "C:\\Falta\\Um.dll", Found("new"), std::nullopt,
       Joined({Fetched("C:\\Falta\\Um.dll", "Um.dll"),
               {"note The download of C:\\Falta\\Um.dll arrived but could not be stored: " + cannotCreate,
                "quiet " + cannotCreate}}),
       std::nullopt, 4},
      {"folder missing, 404 passed over", "C:\\Falta\\Um.dll", std::nullopt, std::nullopt,
       Joined({Fetched("C:\\Falta\\Um.dll", "Um.dll"), {"box Not Found", "mark 5"}, next}), std::nullopt, 6},
      {"archive", zip, Found("archive"), std::nullopt,
       Joined({Fetched(zip, "Pacote.zip"), {"line Extraindo arquivo " + zip, "mark 5"}, next}), std::nullopt,
       6, "archive"},
      {"archive that does not unpack", zip, Found("broken archive"), std::nullopt,
       Joined({Fetched(zip, "Pacote.zip"),
               {"line Extraindo arquivo " + zip, "red Extraindo arquivo " + zip + "Error reading zip file",
                "mark 5"},
               next}),
       "broken archive", 6},
      // The older archive there must not be unpacked in place of the missing one.
      {"archive 404 with a stale one at the path", zip, std::nullopt, "stale archive",
       Joined({Fetched(zip, "Pacote.zip"),
               {"box Not Found", "line Extraindo arquivo " + zip,
                "red Extraindo arquivo " + zip + "Cannot open file \"" + zip + "\". Not found", "mark 5"},
               next}),
       std::nullopt, 6},
      {"archive 500 keeps the stale one for the next run", zip,
       Refused(500, "Internal Server Error", "InternalError"), "stale archive",
       Joined({Fetched(zip, "Pacote.zip"),
               {"box Internal Server Error",
                "quiet The storage answered 500 Internal Server Error" + leftForNextRun}}),
       "stale archive", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    world.controller.rows = {{5, c.path}, {6, "C:\\K\\Next.dll"}};
    if (c.answer) world.storage.objects[FileNamePart(c.path)] = *c.answer;
    world.storage.objects["Next.dll"] = Found("next");
    if (c.before) world.files.files[c.path] = *c.before;

    EXPECT_EQ(world.Run(), Joined({kHead, c.expected, kTail}));
    const auto at = world.files.files.find(c.path);
    EXPECT_EQ(at == world.files.files.end() ? std::nullopt : std::optional<std::string>(at->second), c.after);
    EXPECT_EQ(world.files.mark, c.mark);
    const auto unpacked = world.files.files.find("C:\\K\\unpacked Pacote.zip");
    EXPECT_EQ(unpacked == world.files.files.end() ? "" : unpacked->second, c.unpacked);
    EXPECT_EQ(world.files.ScratchFilesLeft(), std::vector<std::string>{});
  }
}

// With signatures asked for: only what the vendor signed goes in place, never
// a publication older than the one there (by the path's record or by the
// key's, so that naming the file another way does not help), and each one put
// in place is recorded with its time. A refusal keeps the old file and is
// passed over like a missing object: the rows after it still come.
TEST(UpdateRun, SignedRowsGoInOnlyWhenSoundAndNotOlder) {
  const std::string dll = "C:\\K\\Um.dll";
  const std::string red = "red Baixando " + dll + " - Assinatura do arquivo inválida.";
  const std::vector<std::string> next =
      Joined({Fetched("C:\\K\\Next.dll", "Next.dll"),
              {"published C:\\K\\Next.dll key:Next.dll 2026-12-01T00:00:00Z", "mark 6"}});
  auto signedAt = [](std::string body, std::string when) {
    Answer a = Found(std::move(body));
    a.published = std::move(when);
    return a;
  };
  Answer unsigned_ = Found("new");
  unsigned_.untrusted = "the object carries no complete signature";
  const std::string refusedOlder =
      "note The object " + dll +
      " is refused: it was published 2026-10-01T00:00:00Z, before the file in place "
      "(2026-11-01T00:00:00Z)";
  struct Case {
    const char* name;
    Answer answer;
    std::string installedAt, keyInstalledAt;  // "" when nothing is on record
    std::vector<std::string> expected;
    std::string after, recorded;
  } cases[] = {
      {"signed, nothing on record", signedAt("new", "2026-12-10T00:00:00Z"), "", "",
       Joined({Fetched(dll, "Um.dll"),
               {"published " + dll + " key:Um.dll 2026-12-10T00:00:00Z", "mark 5"},
               next}),
       "new", "2026-12-10T00:00:00Z"},
      {"signed, newer than in place", signedAt("new", "2026-12-10T00:00:00Z"), "2026-11-01T00:00:00Z", "",
       Joined({Fetched(dll, "Um.dll"),
               {"published " + dll + " key:Um.dll 2026-12-10T00:00:00Z", "mark 5"},
               next}),
       "new", "2026-12-10T00:00:00Z"},
      {"the same publication again", signedAt("new", "2026-12-10T00:00:00Z"), "2026-12-10T00:00:00Z", "",
       Joined({Fetched(dll, "Um.dll"),
               {"published " + dll + " key:Um.dll 2026-12-10T00:00:00Z", "mark 5"},
               next}),
       "new", "2026-12-10T00:00:00Z"},
      {"older than in place", signedAt("new", "2026-10-01T00:00:00Z"), "2026-11-01T00:00:00Z", "",
       Joined({Fetched(dll, "Um.dll"), {red, refusedOlder, "mark 5"}, next}), "old", "2026-11-01T00:00:00Z"},
      // The file was installed under another spelling of its path: the key's record still holds.
      {"older than the key's last object", signedAt("new", "2026-10-01T00:00:00Z"), "",
       "2026-11-01T00:00:00Z", Joined({Fetched(dll, "Um.dll"), {red, refusedOlder, "mark 5"}, next}), "old",
       ""},
      {"signature refused", unsigned_, "", "",
       Joined({Fetched(dll, "Um.dll"),
               {red, "note The object Um.dll is refused: the object carries no complete signature", "mark 5"},
               next}),
       "old", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    world.settings.Signed = true;
    world.controller.rows = {{5, dll}, {6, "C:\\K\\Next.dll"}};
    world.storage.objects["Um.dll"] = c.answer;
    world.storage.objects["Next.dll"] = signedAt("next", "2026-12-01T00:00:00Z");
    world.files.files[dll] = "old";
    if (!c.installedAt.empty()) world.files.published[dll] = c.installedAt;
    if (!c.keyInstalledAt.empty()) world.files.keyPublished["Um.dll"] = c.keyInstalledAt;

    EXPECT_EQ(world.Run(), Joined({kHead, c.expected, kTail}));
    EXPECT_EQ(world.files.files[dll], c.after);
    EXPECT_EQ(world.files.published[dll], c.recorded);
    EXPECT_EQ(world.files.mark, 6);
    EXPECT_EQ(world.files.ScratchFilesLeft(), std::vector<std::string>{});
  }
}

// With signatures asked for, a row names its file in the one canonical way:
// any other spelling could reach a file past its record. Such a row is not
// fetched; it is refused like a bad signature and passed over. Without keys
// the rows go as they always did.
TEST(UpdateRun, SignedRowsNameTheirFilesOneWayOnly) {
  struct Case {
    std::string path, why;
  } cases[] = {
      {"C:\\K\\.\\Um.dll", "it holds a \".\" name"},
      {"C:\\K\\..\\K\\Um.dll", "it holds a \"..\" name"},
      {"C:\\K\\\\Um.dll", "it holds an empty name"},
      {"C:/K/Um.dll", "it holds a forward slash"},
      {"C:\\K/Um.dll", "it holds a forward slash"},
      {"C:\\K\\Um.dll.", "a name in it ends in a dot or a space"},
      {"C:\\K.\\Um.dll", "a name in it ends in a dot or a space"},
      {"C:\\K\\Um.dll:stream", "it holds a colon after the drive"},
      {"\\\\server\\share\\Um.dll", "it is not a path on a drive (X:\\...)"},
      {"\\\\?\\C:\\K\\Um.dll", "it is not a path on a drive (X:\\...)"},
      {"\\\\.\\C:\\K\\Um.dll", "it is not a path on a drive (X:\\...)"},
      {"K\\Um.dll", "it is not a path on a drive (X:\\...)"},
      {"C:\\K\\NUL.dll", "it names a device (NUL.dll)"},
  };
  const std::vector<std::string> next = Joined({Fetched("C:\\K\\Next.dll", "Next.dll"), {"mark 6"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    World world;
    world.settings.Signed = true;
    world.controller.rows = {{5, c.path}, {6, "C:\\K\\Next.dll"}};
    world.storage.objects[FileNamePart(c.path)] = Found("older, signed for that key");
    world.storage.objects["Next.dll"] = Found("next");
    EXPECT_EQ(world.Run(), Joined({kHead,
                                   {"line Baixando " + c.path, "row " + c.path,
                                    "red Baixando " + c.path + " - Assinatura do arquivo inválida.",
                                    "note The row's path " + c.path + " is refused: " + c.why, "mark 5"},
                                   next,
                                   kTail}));
    EXPECT_EQ(world.storage.asked, std::vector<std::string>{"Next.dll from 0"});
  }
  // The same rows without keys: fetched and stored as before.
  World plain;
  plain.controller.rows = {{5, "C:\\K\\Um.dll."}};
  plain.storage.objects["Um.dll."] = Found("new");
  plain.Run();
  EXPECT_EQ(plain.files.mark, 5);
  EXPECT_EQ(plain.files.files["C:\\K\\Um.dll."], "new");
}

// The record goes down before the file goes in place: when it cannot be
// written, the file is not replaced (a newer file under an older record could
// be undone by the older publication), and the row stays for the next run.
TEST(UpdateRun, ASignedFileGoesInOnlyOnceItsTimeIsRecorded) {
  World world;
  world.settings.Signed = true;
  world.files.recordFails = true;
  world.controller.rows = {{5, "C:\\K\\Um.dll"}};
  Answer signedNew = Found("new");
  signedNew.published = "2026-12-10T00:00:00Z";
  world.storage.objects["Um.dll"] = signedNew;
  world.files.files["C:\\K\\Um.dll"] = "old";
  EXPECT_EQ(
      world.Run(),
      Joined({kHead, Fetched("C:\\K\\Um.dll", "Um.dll"), {"quiet Cannot write Publicacoes.Txt"}, kTail}));
  EXPECT_EQ(world.files.files["C:\\K\\Um.dll"], "old");
  EXPECT_EQ(world.files.mark, 4);
  EXPECT_EQ(world.files.ScratchFilesLeft(), std::vector<std::string>{});
}

// A signed archive's entries each answer to their own file's record: sent
// again after one of its files was published on its own, it leaves that file
// as it is; the files it writes take the archive's time, recorded first.
TEST(UpdateRun, ASignedArchiveNeverPutsBackAFilePublishedLater) {
  World world;
  world.settings.Signed = true;
  const std::string zip = "C:\\K\\Pacote.zip", a = "C:\\K\\A.dll", b = "C:\\K\\Sub\\B.dll";
  world.controller.rows = {{5, zip}};
  Answer archive = Found("archive");
  archive.published = "2026-12-01T00:00:00Z";
  world.storage.objects["Pacote.zip"] = archive;
  world.files.entries[zip] = {{a, "A from the archive"}, {b, "B from the archive"}};
  world.files.files[a] = "A published later on its own";
  world.files.published[a] = "2026-12-05T00:00:00Z";
  world.files.published[b] = "2026-11-01T00:00:00Z";
  EXPECT_EQ(world.Run(), Joined({kHead,
                                 Fetched(zip, "Pacote.zip"),
                                 {"published " + zip + " key:Pacote.zip 2026-12-01T00:00:00Z",
                                  "line Extraindo arquivo " + zip,
                                  "note The archive " + zip + " was published 2026-12-01T00:00:00Z, before " +
                                      a + " (2026-12-05T00:00:00Z): that entry is left as it is",
                                  "published " + b + " 2026-12-01T00:00:00Z", "mark 5"},
                                 kTail}));
  EXPECT_EQ(world.files.files[a], "A published later on its own");
  EXPECT_EQ(world.files.files[b], "B from the archive");
  EXPECT_EQ(world.files.published[a], "2026-12-05T00:00:00Z");
  EXPECT_EQ(world.files.published[b], "2026-12-01T00:00:00Z");
  EXPECT_EQ(world.files.files.count(zip), 0u);
}

TEST(UpdateRun, AWriteThatFailsMidwayEndsTheRunAndKeepsTheOldFile) {
  World world;
  world.controller.rows = {{5, "C:\\Cheio\\Um.dll"}, {6, "C:\\K\\Next.dll"}};
  world.files.folders.insert("C:\\Cheio");
  world.files.fullDisks = {"C:\\Cheio"};
  world.files.files["C:\\Cheio\\Um.dll"] = "old";
  world.storage.objects["Um.dll"] = Found("new bytes");

  EXPECT_EQ(world.Run(),
            Joined({kHead, Fetched("C:\\Cheio\\Um.dll", "Um.dll"), {"quiet Stream write error"}, kTail}));
  EXPECT_EQ(world.files.files["C:\\Cheio\\Um.dll"], "old");
  EXPECT_EQ(world.files.mark, 4);
  EXPECT_EQ(world.files.ScratchFilesLeft(), std::vector<std::string>{});
}

// The steps around the rows: connection, lookup, folders, the list, closing.
TEST(UpdateRun, TheRunAroundTheRows) {
  const std::vector<std::string> oneRow = Joined({Fetched("C:\\K\\Um.dll", "Um.dll"), {"mark 5"}});
  struct Case {
    const char* name;
    void (*setUp)(World&);
    std::vector<std::string> expected;
    std::int32_t loginAfter;
  } cases[] = {
      {"a normal run", [](World&) {}, Joined({kHead, oneRow, kTail}), 7},
      // The folder query tries the connection once more; the lookup never ran.
      {"the connection fails, the folder query connects",
       [](World& w) { w.controller.connectError = "Login failed for user 'sa'."; },
       Joined({{"line Conectando ao Controller", "connect",
                "red Conectando ao Controller - Login failed for user 'sa'.", "folders", "downloads 4 0"},
               oneRow,
               kTail}),
       0},
      {"the connection fails twice",
       [](World& w) {
         w.controller.connectError = "Login failed for user 'sa'.";
         w.controller.foldersError = "Login failed for user 'sa'.";
       },
       Joined({{"line Conectando ao Controller", "connect",
                "red Conectando ao Controller - Login failed for user 'sa'.", "folders",
                "quiet Login failed for user 'sa'."},
               kTail}),
       0},
      {"the login lookup fails",
       [](World& w) {
         w.settings.LoginId = 3;  // kept
         w.controller.loginError = "Invalid object name 'Login'.";
       },
       Joined({{"line Conectando ao Controller", "connect", "line Controller Conectado", "login PC-7",
                "red Controller Conectado - Invalid object name 'Login'.", "folders", "downloads 4 3"},
               oneRow,
               kTail}),
       3},
      {"no pass code: no lookup", [](World& w) { w.settings.PassCode = ""; },
       Joined({{"line Conectando ao Controller", "connect", "line Controller Conectado", "folders",
                "downloads 4 0"},
               oneRow,
               kTail}),
       0},
      {"a pass code without a login", [](World& w) { w.settings.PassCode = "PC-9"; },
       Joined({{"line Conectando ao Controller", "connect", "line Controller Conectado", "login PC-9",
                "folders", "downloads 4 0"},
               oneRow,
               kTail}),
       0},
      {"nothing new", [](World& w) { w.files.mark = 5; },
       Joined({{"line Conectando ao Controller", "connect", "line Controller Conectado", "login PC-7",
                "folders", "downloads 5 7", "line Nenhum novo arquivo para Download."},
               kTail}),
       7},
      {"folders are made in their order",
       [](World& w) {
         w.controller.folders = {"C:\\K\\Dll", "C:\\Outra"};
       },
       Joined({{"line Conectando ao Controller", "connect", "line Controller Conectado", "login PC-7",
                "folders", "make folder C:\\K\\Dll", "make folder C:\\Outra", "downloads 4 7"},
               oneRow,
               kTail}),
       7},
      {"an empty folder row ends the run before any download",
       [](World& w) {
         w.controller.folders = {"C:\\Extra", "", "C:\\Depois"};
       },
       Joined({{"line Conectando ao Controller", "connect", "line Controller Conectado", "login PC-7",
                "folders", "make folder C:\\Extra", "quiet Unable to create directory: the path is empty"},
               kTail}),
       7},
      {"the mark cannot be read",
       [](World& w) {
         w.files.markError = "Cannot open file \"C:\\Korvan\\Temp\\Controller.Txt\". Access denied";
       },
       {"quiet Cannot open file \"C:\\Korvan\\Temp\\Controller.Txt\". Access denied", "close",
        "line Download Completo.", "pause 300"},
       0},
      {"closing fails", [](World& w) { w.controller.closeError = "Communication link failure"; },
       Joined({kHead,
               oneRow,
               {"close", "quiet Communication link failure", "line Download Completo.", "pause 300"}}),
       7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    world.controller.rows = {{4, "C:\\K\\Antes.dll"}, {5, "C:\\K\\Um.dll"}};
    world.storage.objects["Um.dll"] = Found("one");
    c.setUp(world);
    UpdateRun run(world.controller, world.storage, world.files,
                  testing::RecordingProgress(world.journal, world.bytes), world.settings);
    run.Run();
    EXPECT_EQ(world.journal, c.expected);
    EXPECT_EQ(run.LoginId(), c.loginAfter);
  }
}

// Two rows name the same file, and a third the same key in another folder:
// each is fetched and stored in turn, through the one scratch name of its path.
TEST(UpdateRun, TheSameTargetInTwoRows) {
  World world;
  world.files.folders.insert("C:\\L");
  world.controller.rows = {{5, "C:\\K\\Comum.dll"}, {6, "C:\\K\\Comum.dll"}, {7, "C:\\L\\Comum.dll"}};
  world.storage.objects["Comum.dll"] = Found("shared object");
  world.files.files["C:\\K\\Comum.dll"] = "old";
  // The first fetch answers once another is in: two scratch files beside one target.
  world.storage.after["Comum.dll"] = {{"Comum.dll", 1}};

  EXPECT_EQ(world.Run(), Joined({kHead,
                                 Fetched("C:\\K\\Comum.dll", "Comum.dll"),
                                 {"mark 5"},
                                 Fetched("C:\\K\\Comum.dll", "Comum.dll"),
                                 {"mark 6"},
                                 Fetched("C:\\L\\Comum.dll", "Comum.dll"),
                                 {"mark 7"},
                                 kTail}));
  EXPECT_EQ(world.files.files["C:\\K\\Comum.dll"], "shared object");
  EXPECT_EQ(world.files.files["C:\\L\\Comum.dll"], "shared object");
  EXPECT_EQ(world.files.ScratchFilesLeft(), std::vector<std::string>{});
  EXPECT_EQ(world.bytes, 3 * std::string("shared object").size());
  EXPECT_GE(world.files.mostInScratch, 2 * std::string("shared object").size());
}

// Rows 5 to 8; row 6 answers only once the rows named have been fetched (or,
// hanging, are under way), so they are surely fetched ahead of their turn. Whatever row 6 comes to, the
// run's thread shows what a run one row at a time would show, and nothing
// fetched ahead is left behind when the run ends at row 6.
TEST(UpdateRun, RowsFetchedAheadAreHandledInTheirTurnOrDiscarded) {
  const std::string leftForNextRun = "; the row is left for the next run.";
  const std::string six = "C:\\K\\Seis.dll";
  auto rowsFrom7 = Joined({Fetched("C:\\K\\Sete.dll", "Sete.dll"),
                           {"mark 7"},
                           Fetched("C:\\K\\Oito.dll", "Oito.dll"),
                           {"mark 8"}});
  struct Case {
    const char* name;
    std::optional<Answer> answer;  // row 6's; none: 404 NoSuchKey
    std::map<std::string, int> after;
    bool eightHangs;                    // row 8's fetch is under way, never answering, when the run ends
    std::vector<std::string> expected;  // from row 6's turn on, before the tail
    std::int32_t mark;
  } cases[] = {
      {"try later at 6",
       Refused(500, "Internal Server Error", "InternalError"),
       {{"Sete.dll", 1}, {"Oito.dll", 1}},
       false,
       {"box Internal Server Error", "quiet The storage answered 500 Internal Server Error" + leftForNextRun},
       5},
      {"try later at 6 with 8 under way",
       Refused(503, "Slow Down", "SlowDown"),
       {{"Sete.dll", 1}, {"Oito.dll", 1}},
       true,
       {"box Slow Down", "quiet The storage answered 503 Slow Down" + leftForNextRun},
       5},
      {"connection lost at 6",
       DroppedMidway("six bytes", "Connection reset by peer"),
       {{"Sete.dll", 1}, {"Oito.dll", 1}},
       false,
       {"quiet Connection reset by peer"},
       5},
      {"connection lost at 6 with 8 under way",
       DroppedMidway("six bytes", "Connection reset by peer"),
       {{"Sete.dll", 1}, {"Oito.dll", 1}},
       true,
       {"quiet Connection reset by peer"},
       5},
      {"passed over at 6",
       std::nullopt,
       {{"Sete.dll", 1}, {"Oito.dll", 1}},
       false,
       Joined({{"box Not Found", "mark 6"}, rowsFrom7}),
       8},
      {"found at 6",
       Found("six"),
       {{"Sete.dll", 1}, {"Oito.dll", 1}},
       false,
       Joined({{"mark 6"}, rowsFrom7}),
       8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    world.controller.rows = {
        {5, "C:\\K\\Cinco.dll"}, {6, six}, {7, "C:\\K\\Sete.dll"}, {8, "C:\\K\\Oito.dll"}};
    for (const char* key : {"Cinco.dll", "Sete.dll", "Oito.dll"}) world.storage.objects[key] = Found(key);
    if (c.answer) world.storage.objects["Seis.dll"] = *c.answer;
    world.storage.after["Seis.dll"] = c.after;
    if (c.eightHangs) world.storage.hanging = {"Oito.dll"};
    for (const char* old : {"C:\\K\\Sete.dll", "C:\\K\\Oito.dll"}) world.files.files[old] = "old";

    EXPECT_EQ(world.Run(), Joined({kHead,
                                   Fetched("C:\\K\\Cinco.dll", "Cinco.dll"),
                                   {"mark 5"},
                                   Fetched(six, "Seis.dll"),
                                   c.expected,
                                   kTail}));
    EXPECT_EQ(world.files.mark, c.mark);
    EXPECT_EQ(world.files.files["C:\\K\\Sete.dll"], c.mark >= 7 ? "Sete.dll" : "old");
    EXPECT_EQ(world.files.files["C:\\K\\Oito.dll"], c.mark >= 8 ? "Oito.dll" : "old");
    EXPECT_EQ(world.files.ScratchFilesLeft(), std::vector<std::string>{});
    // Row 7 was fetched before row 6's turn, and row 8 too unless it hung; a
    // hanging one was stopped, not waited for.
    const std::vector<std::string> fetched = world.storage.Fetched();
    EXPECT_EQ(std::count(fetched.begin(), fetched.end(), "Sete.dll"), 1);
    EXPECT_EQ(std::count(fetched.begin(), fetched.end(), "Oito.dll"), c.eightHangs ? 0 : 1);
    EXPECT_EQ(world.storage.stoppedKeys,
              c.eightHangs ? std::vector<std::string>{"Oito.dll"} : std::vector<std::string>{});
  }
}

// A row whose file cannot be created, with the row after it fetched ahead:
// a 200 ends the run in its turn, a 404 is passed over.
TEST(UpdateRun, AScratchFileThatCannotBeCreatedCountsInItsTurn) {
  for (const bool found : {true, false}) {
    SCOPED_TRACE(found ? "200" : "404");
    World world;
    world.controller.rows = {{5, "C:\\Falta\\Um.dll"}, {6, "C:\\K\\Next.dll"}};
    if (found) world.storage.objects["Um.dll"] = Found("new");
    world.storage.objects["Next.dll"] = Found("next");
    world.storage.after["Um.dll"] = {{"Next.dll", 1}};
    const std::string cannotCreate = "Cannot create file \"C:\\Falta\\Um.dll.5.~kz\". No such folder";
    const auto expected =
        found ? std::vector<
                    std::string>{"note The download of C:\\Falta\\Um.dll arrived but could not be stored: " +
                                     cannotCreate,
                                 "quiet " + cannotCreate}
              : Joined({{"box Not Found", "mark 5"}, Fetched("C:\\K\\Next.dll", "Next.dll"), {"mark 6"}});
    EXPECT_EQ(world.Run(), Joined({kHead, Fetched("C:\\Falta\\Um.dll", "Um.dll"), expected, kTail}));
    EXPECT_EQ(world.files.files.count("C:\\K\\Next.dll"), found ? 0u : 1u);
    EXPECT_EQ(world.files.ScratchFilesLeft(), std::vector<std::string>{});
  }
}

// Ten rows of 1,000 bytes through a window of 2,500: the rows fetched ahead
// never hold more than the window, the one whose turn it is aside; a row that
// would overrun it gives way and is fetched again in its turn. With the
// length announced and without.
TEST(UpdateRun, TheBytesFetchedAheadStayWithinTheWindow) {
  for (const bool announce : {true, false}) {
    SCOPED_TRACE(announce ? "length announced" : "no length");
    World world;
    world.settings.Ahead.Bytes = 2500;
    world.settings.Ahead.Rows = 3;  // the first row and the two after it go out first
    world.storage.announce = announce;
    std::vector<std::string> expected = kHead;
    for (int i = 0; i < 10; ++i) {
      const std::string key = "Parte" + std::to_string(i) + ".dll", path = "C:\\K\\" + key;
      world.controller.rows.push_back({5 + i, path});
      world.storage.objects[key] = Found(std::string(1000, static_cast<char>('a' + i)));
      expected = Joined({expected, Fetched(path, key), {"mark " + std::to_string(5 + i)}});
    }
    // The first row answers once the three after it have come to an end:
    // they cannot all fit, so one must have given way.
    world.storage.after["Parte0.dll"] = {{"Parte1.dll", 1}, {"Parte2.dll", 1}, {"Parte3.dll", 1}};

    EXPECT_EQ(world.Run(), Joined({expected, kTail}));
    for (int i = 0; i < 10; ++i)
      EXPECT_EQ(world.files.files["C:\\K\\Parte" + std::to_string(i) + ".dll"],
                std::string(1000, static_cast<char>('a' + i)));
    EXPECT_GE(world.files.mostInScratch, 3000u);  // two rows ahead and the first
    EXPECT_LE(world.files.mostInScratch, 2500u + 1000u);
    const std::vector<std::string> fetched = world.storage.Fetched();
    std::size_t firstThree = 0;  // one gave way, and was fetched again in its turn
    for (const char* key : {"Parte1.dll", "Parte2.dll", "Parte3.dll"})
      firstThree += std::count(fetched.begin(), fetched.end(), key);
    EXPECT_GE(firstThree, 4u);
    EXPECT_EQ(world.files.ScratchFilesLeft(), std::vector<std::string>{});
    EXPECT_GE(world.bytes, 10000u);
  }
}

// What a killed run left under a row's scratch name goes when a later run
// reaches that row, or ends before it.
TEST(UpdateRun, AKilledRunsScratchFilesAreCleared) {
  World world;
  world.controller.rows = {{5, "C:\\K\\Um.dll"}, {6, "C:\\K\\Dois.dll"}};
  world.storage.objects["Um.dll"] = Refused(500, "Internal Server Error", "InternalError");
  world.settings.Ahead.Rows = 1;  // row 6 is not reached
  world.files.files["C:\\K\\Um.dll.5.~kz"] = "half";
  world.files.files["C:\\K\\Dois.dll.6.~kz"] = "half";
  world.Run();
  EXPECT_EQ(world.files.mark, 4);
  EXPECT_EQ(world.files.ScratchFilesLeft(), std::vector<std::string>{});
}

// Blanks and control characters around the path go before it is shown, used
// as the key and written; ".zip" counts in any letter case.
TEST(UpdateRun, APathIsTrimmedAndAnArchiveKnownInAnyCase) {
  World world;
  world.controller.rows = {{5, " \tC:\\K\\PACOTE.ZIP  "}};
  world.storage.objects["PACOTE.ZIP"] = Found("archive");

  EXPECT_EQ(world.Run(), Joined({kHead,
                                 Fetched("C:\\K\\PACOTE.ZIP", "PACOTE.ZIP"),
                                 {"line Extraindo arquivo C:\\K\\PACOTE.ZIP", "mark 5"},
                                 kTail}));
  EXPECT_EQ(world.files.files.count("C:\\K\\PACOTE.ZIP"), 0u);
  EXPECT_EQ(world.files.files["C:\\K\\unpacked PACOTE.ZIP"], "archive");
}

TEST(UpdateRun, WhichPathsAreArchives) {
  for (const char* yes : {"C:\\K\\a.zip", "C:\\K\\a.ZIP", "C:\\K\\a.Zip", "C:\\K\\a.zIp", "a.zip", "C:a.zip",
                          "C:\\K\\a.b.zip", "C:\\K\\.zip"})
    EXPECT_TRUE(IsArchive(yes)) << yes;
  for (const char* no : {"C:\\K\\a.dll", "C:\\K\\a.zip.dll", "C:\\K\\a.zipx", "C:\\K\\a.zi", "C:\\K.zip\\a",
                         "C:\\K.zip\\a.", "C:.zip\\a", "C:\\K\\zip", ""})
    EXPECT_FALSE(IsArchive(no)) << no;
}

// A body cut short by the network: fetched again within the run, the rest
// only for a large object, the whole of a small one; refusals are not
// fetched again. What stays after three cuts is resumed by the next run, or
// fetched whole when the object changed meanwhile.
TEST(UpdateRun, ABodyCutShortIsFetchedAgainAndResumed) {
  const std::string big(64, 'B'), small(8, 's');  // above and below the threshold of 16 bytes
  struct Case {
    const char* name;
    Answer answer;
    std::vector<std::string> asked;       // in the first run
    bool whole;                           // the file is in place after the first run
    std::string changedTo;                // the object before the second run; "" when no second run
    std::vector<std::string> askedAgain;  // in the second run
  };
  auto cut = [](std::string body, int drops) {
    Answer a = DroppedMidway(std::move(body), "Connection reset by peer");
    a.drops = drops;
    return a;
  };
  const Case cases[] = {
      {"large, cut once", cut(big, 1), {"Obj.bin from 0", "Obj.bin from 32"}, true, "", {}},
      {"large, cut twice",
       cut(big, 2),
       {"Obj.bin from 0", "Obj.bin from 32", "Obj.bin from 48"},
       true,
       "",
       {}},
      {"small, cut once", cut(small, 1), {"Obj.bin from 0", "Obj.bin from 0"}, true, "", {}},
      {"refused", Refused(500, "Internal Server Error", "InternalError"), {"Obj.bin from 0"}, false, "", {}},
      {"large, cut three times, then the next run",
       cut(big, 3),
       {"Obj.bin from 0", "Obj.bin from 32", "Obj.bin from 48"},
       false,
       big,
       {"Obj.bin from 56"}},
      {"large, cut three times, then changed",
       cut(big, 3),
       {"Obj.bin from 0", "Obj.bin from 32", "Obj.bin from 48"},
       false,
       std::string(40, 'N'),
       {"Obj.bin from 56"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    world.settings.Ahead.ResumeAbove = 16;
    world.settings.Ahead.Checkpoint = 8;
    world.controller.rows = {{5, "C:\\K\\Obj.bin"}};
    world.storage.objects["Obj.bin"] = c.answer;
    world.Run();
    EXPECT_EQ(world.storage.asked, c.asked);
    EXPECT_EQ(world.files.mark, c.whole ? 5 : 4);
    if (c.whole) {
      EXPECT_EQ(world.files.files["C:\\K\\Obj.bin"], c.answer.body);
      EXPECT_EQ(world.files.ScratchFilesLeft(), std::vector<std::string>{});
    }
    if (c.changedTo.empty()) continue;
    // Kept: the 56 bytes that arrived, on record.
    EXPECT_EQ(world.files.files["C:\\K\\Obj.bin.5.~kz"], big.substr(0, 56));
    EXPECT_EQ(world.files.files["C:\\K\\Obj.bin.5.~kr"], "Obj.bin \"e1\" 56");
    Answer next = Found(c.changedTo);
    if (c.changedTo != big) next.etag = "\"e2\"";
    world.storage.objects["Obj.bin"] = next;
    world.storage.asked.clear();
    world.Run();
    EXPECT_EQ(world.storage.asked, c.askedAgain);
    EXPECT_EQ(world.files.mark, 5);
    EXPECT_EQ(world.files.files["C:\\K\\Obj.bin"], c.changedTo);
    EXPECT_EQ(world.files.ScratchFilesLeft(), std::vector<std::string>{});
  }
}

// Rows a run does not reach keep what a record vouches for; a scratch file
// with no record, or a record with no file, goes. A row passed over loses both.
TEST(UpdateRun, WhatARunLeavesOfRowsItDidNotReach) {
  World world;
  world.controller.rows = {
      {5, "C:\\K\\Um.dll"}, {6, "C:\\K\\Dois.bin"}, {7, "C:\\K\\Tres.bin"}, {8, "C:\\K\\Quatro.bin"}};
  world.storage.objects["Um.dll"] = Refused(500, "Internal Server Error", "InternalError");
  world.settings.Ahead.Rows = 1;  // rows 6 to 8 are not reached
  world.files.files["C:\\K\\Dois.bin.6.~kz"] = "kept";
  world.files.files["C:\\K\\Dois.bin.6.~kr"] = "Dois.bin \"e1\" 4";
  world.files.files["C:\\K\\Tres.bin.7.~kz"] = "orphan";
  world.files.files["C:\\K\\Quatro.bin.8.~kr"] = "Quatro.bin \"e1\" 4";
  world.Run();
  EXPECT_EQ(world.files.ScratchFilesLeft(),
            (std::vector<std::string>{"C:\\K\\Dois.bin.6.~kr", "C:\\K\\Dois.bin.6.~kz"}));

  // Passed over: the object is gone from the bucket.
  world.storage.objects.clear();
  world.controller.rows = {{6, "C:\\K\\Dois.bin"}};
  world.files.mark = 5;
  world.Run();
  EXPECT_EQ(world.storage.asked.back(), "Dois.bin from 4");
  EXPECT_EQ(world.files.mark, 6);
  EXPECT_EQ(world.files.ScratchFilesLeft(), std::vector<std::string>{});
}

// A row whose folder an archive of an earlier row makes: fetched ahead, its
// scratch file could not be made yet; in its turn it is, and the row is done
// as it would have been one row at a time.
TEST(UpdateRun, ARowWhoseFolderAnEarlierArchiveMakesIsStoredInItsTurn) {
  World world;
  const std::string zip = "C:\\K\\Pacote.zip", map = "C:\\K\\Maps\\new.map";
  world.controller.rows = {{5, zip}, {6, map}};
  world.storage.objects["Pacote.zip"] = Found("folder Maps\n");
  world.storage.objects["new.map"] = Found("map");
  // Its scratch file is opened as the run starts, before the archive is unpacked.
  world.settings.Ahead.Rows = 2;

  EXPECT_EQ(world.Run(), Joined({kHead,
                                 Fetched(zip, "Pacote.zip"),
                                 {"line Extraindo arquivo " + zip, "mark 5"},
                                 Fetched(map, "new.map"),
                                 {"mark 6"},
                                 kTail}));
  EXPECT_EQ(world.files.files[map], "map");
  EXPECT_EQ(world.files.ScratchFilesLeft(), std::vector<std::string>{});
}

// Bytes kept of an object never pass for it once it changed, even when the
// new object is empty and no body byte comes to say where the file starts;
// and a file is put in place only at exactly the size the answer announced.
TEST(UpdateRun, OnlyAFileOfTheAnnouncedSizeIsPutInPlace) {
  const std::string big(64, 'B');
  const std::string corrupt = "red Baixando C:\\K\\Obj.bin - O arquivo baixado está corrupto.";
  struct Case {
    const char* name;
    std::optional<std::string> kept;  // the scratch file a killed run left, on record
    Answer answer;
    std::optional<Answer> afterCut;     // what the object becomes once a fetch of it is cut
    std::optional<std::string> placed;  // the file after the run; none: the old one stays
    std::int32_t mark;
  };
  Answer cutOnce = DroppedMidway(big, "Connection reset by peer");
  cutOnce.drops = 1;
  Answer emptied = Found("");
  emptied.etag = "\"e2\"";
  Answer shortOfTotal = Found("eight by");
  shortOfTotal.total = 9;
  const Case cases[] = {
      {"kept by a killed run, then emptied", std::string(32, 'B'), emptied, std::nullopt, "", 5},
      {"cut within the run, then emptied", std::nullopt, cutOnce, emptied, "", 5},
      {"cut within the run, then whole", std::nullopt, cutOnce, std::nullopt, big, 5},
      {"a body short of the announced size", std::nullopt, shortOfTotal, std::nullopt, std::nullopt, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    world.settings.Ahead.ResumeAbove = 16;
    world.settings.Ahead.Checkpoint = 8;
    world.controller.rows = {{5, "C:\\K\\Obj.bin"}};
    world.files.files["C:\\K\\Obj.bin"] = "old";
    if (c.kept) {
      world.files.files["C:\\K\\Obj.bin.5.~kz"] = *c.kept;
      world.files.files["C:\\K\\Obj.bin.5.~kr"] = "Obj.bin \"e1\" " + std::to_string(c.kept->size());
    }
    world.storage.objects["Obj.bin"] = c.answer;
    if (c.afterCut) world.storage.replacedAfterCut["Obj.bin"] = *c.afterCut;
    const Journal journal = world.Run();
    EXPECT_EQ(world.files.files["C:\\K\\Obj.bin"], c.placed.value_or("old"));
    EXPECT_EQ(world.files.mark, c.mark);
    EXPECT_EQ(std::count(journal.begin(), journal.end(), corrupt), c.placed ? 0 : 1);
    EXPECT_EQ(world.files.ScratchFilesLeft(), std::vector<std::string>{});
  }
}

// Thousands of small rows behind a slow one hold only so many scratch files
// open at once, and every one of them is stored.
TEST(UpdateRun, RowsHeldAheadAreBoundedByCount) {
  World world;
  world.settings.Ahead.Files = 16;
  std::map<std::string, int> rest;
  for (int i = 0; i < 300; ++i) {
    const std::string key = "P" + std::to_string(i) + ".dll";
    world.controller.rows.push_back({5 + i, "C:\\K\\" + key});
    world.storage.objects[key] = Found(key);
    if (i > 0 && i < 16) rest[key] = 1;
  }
  // The first answers once the fifteen after it have ended.
  world.storage.after["P0.dll"] = rest;
  world.Run();
  EXPECT_EQ(world.files.mark, 304);
  EXPECT_EQ(world.files.files["C:\\K\\P299.dll"], "P299.dll");
  EXPECT_LE(world.files.mostOpen, 16);
  EXPECT_EQ(world.files.openNow, 0);
}

// An unpack measures its room once: nothing fetched ahead takes it while it
// runs. An unpack the disk could not finish leaves its row for the next run.
TEST(UpdateRun, AnUnpackKeepsTheRoomItFound) {
  const std::string zip = "C:\\K\\Pacote.zip", big = "C:\\K\\Grande.bin";
  const std::string archive = "folder Dados\n" + std::string(390, 'z');  // 400 bytes
  struct Case {
    const char* name;
    std::size_t room;
    std::vector<std::string> expected;  // from the unpack on, before the tail
    std::int32_t mark;
  } cases[] = {
      // 400 archive + 400 unpacked fit in 1,000; with 500 more fetched meanwhile they would not.
      {"room for the unpack, then for the next row", 1000,
       Joined({{"line Extraindo arquivo " + zip, "mark 5"}, Fetched(big, "Grande.bin"), {"mark 6"}}), 6},
      {"no room for the unpack",
       700,
       {"line Extraindo arquivo " + zip, "red Extraindo arquivo " + zip + "Stream write error",
        "quiet The unpacking of " + zip + " was interrupted; the row is left for the next run."},
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    world.controller.rows = {{5, zip}, {6, big}};
    world.storage.objects["Pacote.zip"] = Found(archive);
    world.storage.objects["Grande.bin"] = Found(std::string(500, 'g'));
    world.storage.gated = {"Grande.bin"};
    world.files.room = c.room;
    // The next row's body is let go as the unpack starts, and given time to
    // land before the unpack writes.
    world.files.unpacking = [&world, &big] {
      world.storage.Ungate("Grande.bin");
      for (int i = 0; i < 30 && world.files.SizeOf(big + ".6.~kz") < 500; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    EXPECT_EQ(world.Run(), Joined({kHead, Fetched(zip, "Pacote.zip"), c.expected, kTail}));
    EXPECT_EQ(world.files.mark, c.mark);
    EXPECT_EQ(world.files.files.count("C:\\K\\unpacked Pacote.zip"), c.mark > 4 ? 1u : 0u);
    EXPECT_EQ(world.files.files.count(zip), c.mark > 4 ? 0u : 1u);  // kept for the next run
  }
}

// A scratch file that can have no record (a long target's short name) is
// never kept for a later run: it would be an orphan as large as the object.
TEST(UpdateRun, AScratchFileWithNoRecordIsNotKept) {
  World world;
  world.settings.Ahead.ResumeAbove = 16;
  world.settings.Ahead.Checkpoint = 8;
  world.controller.rows = {{5, "C:\\K\\Obj.bin"}};
  world.files.unrecorded = {"C:\\K\\Obj.bin"};
  world.storage.objects["Obj.bin"] = DroppedMidway(std::string(64, 'B'), "Connection reset by peer");
  world.Run();
  EXPECT_EQ(world.files.mark, 4);
  EXPECT_EQ(world.files.ScratchFilesLeft(), std::vector<std::string>{});
  EXPECT_EQ(world.storage.asked,
            (std::vector<std::string>{"Obj.bin from 0", "Obj.bin from 0", "Obj.bin from 0"}));
}

}  // namespace
}  // namespace korvan::update

namespace korvan::update {
namespace {

// What the bar is made from: the rows listed, each row's bytes against its
// announced length by its place in the run, and a record only for a file that
// came whole.
TEST(UpdateRun, ReportsEachRowsBytesAndTheFilesThatCameWhole) {
  World world;
  world.controller.rows = {{5, "C:\\K\\Um.dll"}, {6, "C:\\K\\Falta.dll"}, {7, "C:\\K\\Tres.dll"}};
  world.storage.objects["Um.dll"] = Found("first file");
  world.storage.objects["Tres.dll"] = DroppedMidway("third file", "Connection reset by peer");
  world.files.files["C:\\K\\Tres.dll"] = "old";

  std::vector<std::string> events;
  std::map<std::size_t, std::pair<std::uint64_t, long long>> last;
  Progress progress = testing::RecordingProgress(world.journal, world.bytes);
  progress.Connecting = [&](bool underWay) { events.push_back(underWay ? "connecting" : "connected"); };
  progress.RowsListed = [&](std::size_t count) { events.push_back("rows " + std::to_string(count)); };
  progress.RowBytes = [&](std::size_t index, std::uint64_t received, long long length) {
    testing::Watch().Check();
    last[index] = {received, length};
  };
  progress.RowFetched = [&](const std::string& path, std::uint64_t bytes, std::chrono::milliseconds took) {
    testing::Watch().Check();
    EXPECT_GE(took.count(), 0);
    events.push_back("fetched " + path + " " + std::to_string(bytes));
  };
  UpdateRun run(world.controller, world.storage, world.files, progress, world.settings);
  run.Run();

  EXPECT_EQ(events,
            (std::vector<std::string>{"connecting", "connected", "rows 3", "fetched C:\\K\\Um.dll 10"}));
  EXPECT_EQ(last[0], (std::pair<std::uint64_t, long long>{10, 10}));
  // The 404's error document is a body too, announced with its length.
  EXPECT_EQ(last[1].first, static_cast<std::uint64_t>(last[1].second));
  EXPECT_EQ(last[2], (std::pair<std::uint64_t, long long>{5, 10}));  // cut off halfway

  // A 200 that could not be stored is no file fetched: the log says what happened.
  World missing;
  missing.controller.rows = {{5, "C:\\Falta\\Um.dll"}};
  missing.storage.objects["Um.dll"] = Found("first file");
  events.clear();
  UpdateRun again(
      missing.controller, missing.storage, missing.files,
      [&] {
        Progress p = testing::RecordingProgress(missing.journal, missing.bytes);
        p.RowFetched = progress.RowFetched;
        return p;
      }(),
      missing.settings);
  again.Run();
  EXPECT_EQ(events, std::vector<std::string>{});
  EXPECT_EQ(
      std::count(missing.journal.begin(), missing.journal.end(),
                 "note The download of C:\\Falta\\Um.dll arrived but could not be stored: Cannot create "
                 "file \"C:\\Falta\\Um.dll.5.~kz\". No such folder"),
      1);
}

}  // namespace
}  // namespace korvan::update

/*
 * Tests for the connection pool. Each lookup name is trimmed and upper-cased into a key, and a
 * record is created once per key through the overridable GetNewConnection. A failed creation is
 * remembered as a record with a null connection, and the real GetNewConnection reads the login
 * settings into the shared globals gSql_Server, gSql_User and gSql_Senha. CountingPool stubs out
 * connection creation, ScratchConfigPool keeps the real creation but points it at a scratch file,
 * and GlobalsReset isolates tests that touch the globals.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "controller/UConnectionManager.h"
#include "platform/FileSystem.h"
#include "tests/support/TempDrive.h"

namespace odbc = korvan::odbc;

namespace {

// A pool whose new connections are counted and never reach a server; when
// `succeed` is set each one is a connection object that was not opened.
class CountingPool : public TConnectionManager {
 public:
  // The names GetNewConnection received, in order. Tests compare it to show that it gets the
  // already normalized key and is called once per key.
  std::vector<std::string> asked;
  // When false, creation returns null, which stands for a failed connection.
  bool succeed = true;
  std::shared_ptr<odbc::Connection> GetNewConnection(std::string_view DbName) override {
    asked.emplace_back(DbName);
    return succeed ? std::make_shared<odbc::Connection>() : nullptr;
  }
};

// The real GetNewConnection, reading its configuration from a scratch file.
class ScratchConfigPool : public TConnectionManager {
 public:
  std::string file;
  std::string ConfigFileName() const override { return file; }
};

// Clears the login globals on entry and on exit, because they are process-wide and would otherwise
// carry values between tests.
struct GlobalsReset {
  GlobalsReset() { Clear(); }
  ~GlobalsReset() { Clear(); }
  static void Clear() {
    gSql_Server.clear();
    gSql_User.clear();
    gSql_Senha.clear();
  }
};

}  // namespace

// The second spelling normalizes to the first key, so it returns the same record and does not call
// GetNewConnection again.
TEST(ConnectionManager, KeysAreTrimmedAndUpperCased) {
  CountingPool pool;
  TPoolConnections* a = pool.GetPoolConnection("KORVAN_CONTROLLER");
  TPoolConnections* b = pool.GetPoolConnection("  korvan_controller \t");
  TPoolConnections* c = pool.GetPoolConnection("Cliente_1");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_EQ(a->DBName, "KORVAN_CONTROLLER");
  EXPECT_EQ(c->DBName, "CLIENTE_1");
  EXPECT_EQ(pool.asked, (std::vector<std::string>{"KORVAN_CONTROLLER", "CLIENTE_1"}));
  EXPECT_EQ(pool.Count(), 2u);
}

TEST(ConnectionManager, EmptyNamesGiveNoRecord) {
  CountingPool pool;
  EXPECT_EQ(pool.GetPoolConnection(""), nullptr);
  // The name is six characters long: whitespace plus an embedded NUL. It trims to nothing, so no
  // record is made and GetNewConnection is never asked.
  EXPECT_EQ(pool.GetPoolConnection(std::string(" \t\r\n\0 ", 6)), nullptr);
  EXPECT_EQ(pool.Count(), 0u);
  EXPECT_TRUE(pool.asked.empty());
}

// The failed record keeps its null Conn. A later lookup under an equivalent name returns it as is,
// even after succeed is set, and asked stays at one entry.
TEST(ConnectionManager, FailureIsRememberedAndNeverRetried) {
  CountingPool pool;
  pool.succeed = false;
  TPoolConnections* first = pool.GetPoolConnection("cliente");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Conn, nullptr);
  pool.succeed = true;
  EXPECT_EQ(pool.GetPoolConnection("CLIENTE "), first);
  EXPECT_EQ(first->Conn, nullptr);
  EXPECT_EQ(pool.asked.size(), 1u);
}

// Inside the block the pool holds the second reference. Once the pool is destroyed, held is the
// only owner and the connection object survives unopened.
TEST(ConnectionManager, DestroyLeavesSharedConnectionsToTheirHolders) {
  std::shared_ptr<odbc::Connection> held;
  {
    CountingPool pool;
    held = pool.GetPoolConnection("X")->Conn;
    EXPECT_EQ(held.use_count(), 2);
  }
  EXPECT_EQ(held.use_count(), 1);
  EXPECT_FALSE(held->Connected());
}

// With no configuration file, both calls return null, nothing is written to stderr and gSql_Server
// stays empty.
TEST(ConnectionManager, MissingConfigurationGivesNoConnectionAndNoMessage) {
  GlobalsReset reset;
  korvan::testing::TempDrive drive;
  ScratchConfigPool pool;
  pool.file = drive.Path("missing-SqlConfig.Ini");
  testing::internal::CaptureStderr();
  EXPECT_EQ(pool.GetNewConnection("KORVAN_CONTROLLER"), nullptr);
  EXPECT_EQ(pool.GetNewConnection("CLIENTE"), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(gSql_Server, "");
}

// The first call reads the file because gSql_Server is empty. The second call ignores the
// rewritten file because the server value is now set, so the globals keep the first values.
TEST(ConnectionManager, ConfigurationIsReadOnceWhileServerIsEmpty) {
  GlobalsReset reset;
  korvan::testing::TempDrive drive;
  ScratchConfigPool pool;
  pool.file = drive.Path("SqlConfig.Ini");
  // A server nobody listens on: the connection fails, the globals stay.
  plat::fs::WriteWholeFile(pool.file, "[Conexao]\r\nServidor=127.0.0.1,9\r\nUsuario=sa\r\nSenha=x'y\r\n");
  EXPECT_EQ(pool.GetNewConnection("cliente"), nullptr);
  EXPECT_EQ(gSql_Server, "127.0.0.1,9");
  EXPECT_EQ(gSql_User, "sa");
  EXPECT_EQ(gSql_Senha, "x'y");
  plat::fs::WriteWholeFile(pool.file, "[Conexao]\r\nServidor=elsewhere\r\nUsuario=other\r\n");
  EXPECT_EQ(pool.GetNewConnection("cliente2"), nullptr);
  EXPECT_EQ(gSql_Server, "127.0.0.1,9");
  EXPECT_EQ(gSql_User, "sa");
  plat::fs::DeleteFile(pool.file);
}

// Six threads ask for one key in two spellings. The 100 ms sleep keeps the first creation running
// while the others arrive, so made == 1 shows that they waited for it instead of creating their
// own.
TEST(ConnectionManager, AMissHoldsTheLockSoEveryThreadGetsTheOneRecord) {
  class SlowPool : public TConnectionManager {
   public:
    std::atomic<int> made{0};
    std::shared_ptr<odbc::Connection> GetNewConnection(std::string_view) override {
      ++made;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      return std::make_shared<odbc::Connection>();
    }
  } pool;
  std::vector<TPoolConnections*> got(6, nullptr);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&, i] { got[i] = pool.GetPoolConnection(i % 2 ? " cliente " : "CLIENTE"); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(pool.made.load(), 1);
  for (TPoolConnections* r : got) EXPECT_EQ(r, got[0]);
  EXPECT_EQ(pool.Count(), 1u);
}

// Creating "OUTER" looks up another name on the same thread. The test only finishes if the thread
// already inside a lookup may enter again.
TEST(ConnectionManager, TheSameThreadMayLookUpAgainWhileMakingAConnection) {
  class NestedPool : public TConnectionManager {
   public:
    TPoolConnections* inner = nullptr;
    std::shared_ptr<odbc::Connection> GetNewConnection(std::string_view DbName) override {
      // DbName arrives upper-cased, so "outer" is matched here as "OUTER".
      if (DbName == "OUTER") inner = GetPoolConnection("inner");
      return std::make_shared<odbc::Connection>();
    }
  } pool;
  TPoolConnections* outer = pool.GetPoolConnection("outer");
  ASSERT_NE(pool.inner, nullptr);
  EXPECT_EQ(pool.inner->DBName, "INNER");
  EXPECT_EQ(pool.GetPoolConnection("OUTER"), outer);
  EXPECT_EQ(pool.Count(), 2u);
}

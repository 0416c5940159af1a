// Protection of stored secrets: round trips, the mark, plain values written
// by hand, failures that never show the value, and the key file's creation,
// reuse, location and checks.
#include "zel/platform/secret.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zel::secret {
namespace {

namespace stdfs = std::filesystem;

// Restores an environment variable when the test ends.
class EnvGuard {
 public:
  explicit EnvGuard(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) {
      had_ = true;
      value_ = v;
    }
  }
  ~EnvGuard() {
    if (had_) {
      ::setenv(name_, value_.c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  bool had_ = false;
  std::string value_;
};

class SecretTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (stdfs::temp_directory_path() / "zelsecret-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern + "/";
    keyFile_ = dir_ + "keys/secret.key";
    ::setenv("ZEL_KEY_FILE", keyFile_.c_str(), 1);
    ResetKeyCacheForTest();
  }
  void TearDown() override {
    SetKeyFile("");
    ResetKeyCacheForTest();
    stdfs::remove_all(dir_);
  }

  static mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }
  static std::string ReadRaw(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static void WriteRaw(const std::string& path, const std::string& bytes, mode_t mode) {
    std::ofstream(path, std::ios::binary) << bytes;
    ::chmod(path.c_str(), mode);
  }

  EnvGuard envKey_{"ZEL_KEY_FILE"};
  std::string dir_;
  std::string keyFile_;
};

TEST_F(SecretTest, RoundTrip) {
  for (const std::string& plain :
       {std::string("a"), std::string("ab"), std::string("abc"), std::string("12345678"),
        std::string("S\xC3\xA9nha com espa\xC3\xA7o e = ; #"), std::string(5000, 'x'),
        std::string("a\0b", 3)}) {
    const std::string stored = Protect(plain);
    EXPECT_TRUE(IsProtected(stored));
    // Short values turn up in random Base64 by chance.
    if (plain.size() >= 8) {
      EXPECT_EQ(stored.find(plain), std::string::npos);
    }
    EXPECT_EQ(Unprotect(stored), plain);
  }
}

TEST_F(SecretTest, StoredFormIsOneLineOfBase64AfterTheMark) {
  const std::string stored = Protect("activation-code");
  ASSERT_TRUE(stored.starts_with("zelenc1:"));
  const std::string body = stored.substr(8);
  EXPECT_EQ(
      body.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
      std::string::npos);
  // nonce 12 + 15 bytes + tag 16 = 43 bytes -> 60 characters.
  EXPECT_EQ(body.size(), 60u);
}

TEST_F(SecretTest, SameValueGivesDifferentTexts) {
  const std::string a = Protect("same");
  const std::string b = Protect("same");
  EXPECT_NE(a, b);
  EXPECT_EQ(Unprotect(a), "same");
  EXPECT_EQ(Unprotect(b), "same");
}

TEST_F(SecretTest, MarkDetection) {
  EXPECT_TRUE(IsProtected("zelenc1:AAAA"));
  EXPECT_TRUE(IsProtected("zelenc1:"));
  EXPECT_FALSE(IsProtected("ZELENC1:AAAA"));
  EXPECT_FALSE(IsProtected(" zelenc1:AAAA"));
  EXPECT_FALSE(IsProtected("zelenc1"));
  EXPECT_FALSE(IsProtected("senha"));
  EXPECT_FALSE(IsProtected(""));
}

TEST_F(SecretTest, PlainValuesPassThrough) {
  EXPECT_EQ(Unprotect("senha123"), "senha123");
  EXPECT_EQ(Unprotect(""), "");
  EXPECT_EQ(Unprotect(" zelenc1:x"), " zelenc1:x");
}

TEST_F(SecretTest, EmptyValueStaysEmpty) {
  EXPECT_EQ(Protect(""), "");
  EXPECT_FALSE(stdfs::exists(keyFile_));  // nothing needed a key
}

TEST_F(SecretTest, KeyFileIsCreatedPrivateAndReused) {
  const std::string stored = Protect("value");
  ASSERT_TRUE(stdfs::exists(keyFile_));
  EXPECT_EQ(ModeOf(keyFile_), 0600u);
  EXPECT_EQ(ModeOf(dir_ + "keys"), 0700u);
  EXPECT_EQ(stdfs::file_size(keyFile_), 32u);
  const std::string key = ReadRaw(keyFile_);
  EXPECT_EQ(KeyFile(), keyFile_);

  ResetKeyCacheForTest();
  EXPECT_EQ(Unprotect(stored), "value");
  Protect("again");
  EXPECT_EQ(ReadRaw(keyFile_), key);
  EXPECT_EQ(stdfs::directory_entry(dir_ + "keys").is_directory(), true);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : stdfs::directory_iterator(dir_ + "keys")) ++entries;
  EXPECT_EQ(entries, 1u);  // no temporary file left
}

TEST_F(SecretTest, OtherKeyFileCannotDecrypt) {
  const std::string stored = Protect("codigo-ativacao");
  const std::string other = dir_ + "other/secret.key";
  ::setenv("ZEL_KEY_FILE", other.c_str(), 1);
  try {
    Unprotect(stored);
    FAIL() << "decrypted with another key";
  } catch (const ESecretError& e) {
    EXPECT_EQ(std::string(e.what()).find("codigo-ativacao"), std::string::npos);
    EXPECT_EQ(std::string(e.what()).find(stored.substr(8)), std::string::npos);
  }
  EXPECT_TRUE(stdfs::exists(other));
  ::setenv("ZEL_KEY_FILE", keyFile_.c_str(), 1);
  EXPECT_EQ(Unprotect(stored), "codigo-ativacao");
}

TEST_F(SecretTest, AlteredValueFailsWithoutShowingIt) {
  const std::string stored = Protect("proxy-password");
  std::vector<std::string> bad;
  for (std::size_t i = 8; i < stored.size() - 2; i += 7) {
    std::string t = stored;
    t[i] = t[i] == 'A' ? 'B' : 'A';
    bad.push_back(t);
  }
  bad.push_back(stored.substr(0, stored.size() - 4));  // cut short
  bad.push_back("zelenc1:");
  bad.push_back("zelenc1:AAAA");                      // shorter than nonce and tag
  bad.push_back("zelenc1:@@@@" + stored.substr(12));  // not Base64
  bad.push_back(stored + "\n");
  bad.push_back("zelenc1: " + stored.substr(8));
  for (const auto& t : bad) {
    try {
      Unprotect(t);
      ADD_FAILURE() << "accepted an altered value";
    } catch (const ESecretError& e) {
      const std::string message = e.what();
      EXPECT_EQ(message.find("proxy-password"), std::string::npos) << message;
      EXPECT_EQ(message.find(stored.substr(8, 16)), std::string::npos) << message;
      EXPECT_STREQ(e.ClassName(), "ESecretError");
    }
  }
  // Still the family's root class.
  EXPECT_THROW(Unprotect("zelenc1:AAAA"), zel::Exception);
}

TEST_F(SecretTest, KeyFileOpenToOthersIsRefused) {
  stdfs::create_directories(dir_ + "keys");
  for (mode_t mode : {0640, 0604, 0620, 0644}) {
    WriteRaw(keyFile_, std::string(32, 'k'), mode);
    ResetKeyCacheForTest();
    try {
      Protect("x");
      ADD_FAILURE() << "used a key file with mode " << std::oct << mode;
    } catch (const ESecretError& e) {
      EXPECT_NE(std::string(e.what()).find(keyFile_), std::string::npos) << e.what();
    }
  }
  ::chmod(keyFile_.c_str(), 0600);
  ResetKeyCacheForTest();
  EXPECT_EQ(Unprotect(Protect("x")), "x");
}

TEST_F(SecretTest, KeyFileOfWrongSizeIsRefused) {
  stdfs::create_directories(dir_ + "keys");
  for (std::size_t size : {0, 16, 31, 33, 64}) {
    WriteRaw(keyFile_, std::string(size, 'k'), 0600);
    ResetKeyCacheForTest();
    EXPECT_THROW(Protect("x"), ESecretError) << size;
  }
}

TEST_F(SecretTest, KeyFileThatCannotBeCreatedFailsAsSecretError) {
  WriteRaw(dir_ + "plainfile", "x", 0600);
  const std::string bad = dir_ + "plainfile/secret.key";
  ::setenv("ZEL_KEY_FILE", bad.c_str(), 1);
  try {
    Protect("value");
    FAIL() << "created a key file below a file";
  } catch (const ESecretError& e) {
    EXPECT_NE(std::string(e.what()).find(bad), std::string::npos) << e.what();
  }
}

TEST_F(SecretTest, KeyFileLocation) {
  EnvGuard xdg("XDG_CONFIG_HOME");
  EnvGuard home("HOME");
  EXPECT_EQ(KeyFile(), keyFile_);
  SetKeyFile(dir_ + "set/secret.key");
  EXPECT_EQ(KeyFile(), keyFile_);  // the environment wins
  ::unsetenv("ZEL_KEY_FILE");
  EXPECT_EQ(KeyFile(), dir_ + "set/secret.key");
  const std::string stored = Protect("v");
  EXPECT_TRUE(stdfs::exists(dir_ + "set/secret.key"));
  SetKeyFile("");
  ::setenv("XDG_CONFIG_HOME", (dir_ + "xdg").c_str(), 1);
  EXPECT_EQ(KeyFile(), dir_ + "xdg/zelcfesat/secret.key");
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("HOME", (dir_ + "home").c_str(), 1);
  EXPECT_EQ(KeyFile(), dir_ + "home/.config/zelcfesat/secret.key");
  EXPECT_EQ(Protect("w").substr(0, 8), "zelenc1:");
  EXPECT_EQ(ModeOf(dir_ + "home/.config/zelcfesat/secret.key"), 0600u);
  EXPECT_THROW(Unprotect(stored), ESecretError);  // a different key now
}

TEST_F(SecretTest, ThreadsShareTheKey) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 20; ++i) {
        const std::string plain = "t" + std::to_string(t) + "-" + std::to_string(i);
        EXPECT_EQ(Unprotect(Protect(plain)), plain);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ModeOf(keyFile_), 0600u);
}

TEST_F(SecretTest, ProcessesRacingToCreateTheKeyShareOne) {
  constexpr int kChildren = 6;
  std::vector<pid_t> children;
  for (int i = 0; i < kChildren; ++i) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int rc = 1;
      try {
        std::ofstream(dir_ + "out" + std::to_string(i)) << Protect("shared-" + std::to_string(i));
        rc = 0;
      } catch (...) {
      }
      ::_exit(rc);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int i = 0; i < kChildren; ++i) {
    EXPECT_EQ(Unprotect(ReadRaw(dir_ + "out" + std::to_string(i))), "shared-" + std::to_string(i));
  }
}

}  // namespace
}  // namespace zel::secret

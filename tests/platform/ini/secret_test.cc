// Protection of stored secrets: round trips, the mark, plain values written
// by hand, failures that never show the value, and the key file's creation,
// reuse, location and checks.
#include "zel/platform/secret.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../support/zel_test.h"

namespace zel::secret {
namespace {

namespace stdfs = std::filesystem;

using test::ReadAll;
using test::ScopedEnv;
using test::TempDir;

// Each test gets its own temporary folder, with both key variables pointing into it, so no test
// reads or creates a key in the real locations. The set path and the cached key are process-wide
// state, so they are cleared around each test as well.
class SecretTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The "keys" folder is not made here: the first Protect has to create it, which lets a test
    // check the folder's mode as well as the file's.
    keyFile_ = dir_ + "keys/secret.key";
    machineKey_ = dir_ + "etc/secret.key";  // absent unless a test installs it
    ::setenv("ZEL_KEY_FILE", keyFile_.c_str(), 1);
    ::setenv("ZEL_MACHINE_KEY_FILE", machineKey_.c_str(), 1);
    ResetKeyCache();
  }
  void TearDown() override {
    // An empty path withdraws an earlier SetKeyFile, so a path set by one test does not decide the
    // key of the next.
    SetKeyFile("");
    ResetKeyCache();
  }

  static mode_t ModeOf(const std::string& path) {
    struct stat st {};
    // EXPECT, since ASSERT cannot be used in a function that returns a value. After a failed stat
    // the zeroed struct gives mode 0.
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // 07777 drops the file type but keeps setuid, setgid and sticky, so a stray special bit also
    // fails a comparison with 0600 or 0700.
    return st.st_mode & 07777;
  }
  static void WriteRaw(const std::string& path, const std::string& bytes, mode_t mode) {
    // The unnamed stream is destroyed at the end of this statement, so the bytes are written and
    // the file closed before its mode changes.
    std::ofstream(path, std::ios::binary) << bytes;
    ::chmod(path.c_str(), mode);
  }

  // The machine key as an installer sets it up: 32 bytes, mode 0640, in a
  // folder of mode 0750, both owned by the current user (root in CI).
  void InstallMachineKey(const std::string& bytes = std::string(32, 'm')) {
    // The umask shapes the mode of a new folder, so the exact mode is set afterwards with chmod.
    stdfs::create_directories(dir_ + "etc");
    ::chmod((dir_ + "etc").c_str(), 0750);
    WriteRaw(machineKey_, bytes, 0640);
  }

  ScopedEnv envKey_{"ZEL_KEY_FILE"};
  ScopedEnv envMachineKey_{"ZEL_MACHINE_KEY_FILE"};
  TempDir tmp_{"zelsecret"};
  // Initialised from tmp_, so it must stay declared after it. Paths are appended to it without a
  // separator of their own.
  std::string dir_ = tmp_.Path();
  std::string keyFile_;
  std::string machineKey_;
};

TEST_F(SecretTest, RoundTrip) {
  // Lengths 1, 2 and 3 cover every Base64 ending: with 28 bytes of nonce and tag they make 29, 30
  // and 31 bytes, which need one, no and two "=" signs. The last value has an explicit length
  // because it holds a NUL, and code that stopped there would return only "a".
  for (const std::string& plain :
       {std::string("a"), std::string("ab"), std::string("abc"), std::string("12345678"),
        std::string("S\xC3\xA9nha com espa\xC3\xA7o e = ; #"), std::string(5000, 'x'), std::string("a\0b", 3)}) {
    const std::string stored = Protect(plain, "S", "K");
    EXPECT_TRUE(IsProtected(stored));
    // Short values turn up in random Base64 by chance.
    if (plain.size() >= 8) {
      EXPECT_EQ(stored.find(plain), std::string::npos);
    }
    EXPECT_EQ(Unprotect(stored, "S", "K"), plain);
  }
}

TEST_F(SecretTest, StoredFormIsOneLineOfBase64AfterTheMark) {
  const std::string stored = Protect("activation-code", "S", "K");
  // Fatal on failure, because the substr(8) that follows throws on a text shorter than the mark.
  ASSERT_TRUE(stored.starts_with("zelenc2:"));
  const std::string body = stored.substr(8);
  // The allowed set has no line break or space, so this also proves that the text stays on one
  // line.
  EXPECT_EQ(body.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
            std::string::npos);
  // nonce 12 + 15 bytes + tag 16 = 43 bytes -> 60 characters.
  EXPECT_EQ(body.size(), 60u);
}

TEST_F(SecretTest, SameValueGivesDifferentTexts) {
  const std::string a = Protect("same", "S", "K");
  const std::string b = Protect("same", "S", "K");
  // The nonce is new on each call, so equal values cannot be recognised by comparing stored texts.
  // It travels inside the text, which is why both still decrypt.
  EXPECT_NE(a, b);
  EXPECT_EQ(Unprotect(a, "S", "K"), "same");
  EXPECT_EQ(Unprotect(b, "S", "K"), "same");
}

TEST_F(SecretTest, MarkDetection) {
  EXPECT_TRUE(IsProtected("zelenc2:AAAA"));
  EXPECT_TRUE(IsProtected("zelenc1:AAAA"));
  // Only the mark is examined, not what follows it. This bare mark counts as protected, and
  // Unprotect is what later rejects it.
  EXPECT_TRUE(IsProtected("zelenc1:"));
  // The match is exact: case, a leading space and the final colon all matter.
  EXPECT_FALSE(IsProtected("ZELENC1:AAAA"));
  EXPECT_FALSE(IsProtected(" zelenc1:AAAA"));
  EXPECT_FALSE(IsProtected("zelenc1"));
  EXPECT_FALSE(IsProtected("senha"));
  EXPECT_FALSE(IsProtected(""));
}

TEST_F(SecretTest, PlainValuesPassThrough) {
  EXPECT_EQ(Unprotect("senha123", "S", "K"), "senha123");
  EXPECT_EQ(Unprotect("", "S", "K"), "");
  // The leading space means there is no mark, so the text is a plain value and comes back
  // unchanged, space included, rather than raising an error.
  EXPECT_EQ(Unprotect(" zelenc1:x", "S", "K"), " zelenc1:x");
}

TEST_F(SecretTest, EmptyValueStaysEmpty) {
  EXPECT_EQ(Protect("", "S", "K"), "");
  EXPECT_FALSE(stdfs::exists(keyFile_));  // nothing needed a key
}

TEST_F(SecretTest, KeyFileIsCreatedPrivateAndReused) {
  const std::string stored = Protect("value", "S", "K");
  ASSERT_TRUE(stdfs::exists(keyFile_));
  EXPECT_EQ(ModeOf(keyFile_), 0600u);
  EXPECT_EQ(ModeOf(dir_ + "keys"), 0700u);
  EXPECT_EQ(stdfs::file_size(keyFile_), 32u);
  const std::string key = ReadAll(keyFile_);
  EXPECT_EQ(KeyFile(), keyFile_);

  // Forgetting the cached key forces the next call to read the file, so the decryption proves that
  // the key on disk is the one that was used.
  ResetKeyCache();
  EXPECT_EQ(Unprotect(stored, "S", "K"), "value");
  Protect("again", "S", "K");
  EXPECT_EQ(ReadAll(keyFile_), key);
  EXPECT_EQ(stdfs::directory_entry(dir_ + "keys").is_directory(), true);
  // Counting the folder's entries catches leftovers of the key's creation under whatever name.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : stdfs::directory_iterator(dir_ + "keys")) ++entries;
  EXPECT_EQ(entries, 1u);  // no temporary file left
}

TEST_F(SecretTest, OtherKeyFileCannotDecrypt) {
  const std::string stored = Protect("codigo-ativacao", "S", "K");
  // Nothing exists at this path yet and the cache is not reset: changing the variable alone must
  // select another key. Unprotect creates that key, as checked below, so the failure comes from a
  // wrong key and not from a missing one.
  const std::string other = dir_ + "other/secret.key";
  ::setenv("ZEL_KEY_FILE", other.c_str(), 1);
  try {
    Unprotect(stored, "S", "K");
    FAIL() << "decrypted with another key";
  } catch (const ESecretError& e) {
    EXPECT_EQ(std::string(e.what()).find("codigo-ativacao"), std::string::npos);
    // The message may repeat neither the plain value nor the stored text after its mark.
    EXPECT_EQ(std::string(e.what()).find(stored.substr(8)), std::string::npos);
  }
  EXPECT_TRUE(stdfs::exists(other));
  ::setenv("ZEL_KEY_FILE", keyFile_.c_str(), 1);
  // Back at the first path the value decrypts again, so using the other key file did not disturb
  // the first.
  EXPECT_EQ(Unprotect(stored, "S", "K"), "codigo-ativacao");
}

TEST_F(SecretTest, AlteredValueFailsWithoutShowingIt) {
  const std::string stored = Protect("proxy-password", "S", "K");
  std::vector<std::string> bad;
  // Starts after the 8-character mark. The 14-byte value makes 42 bytes, or 56 characters, so i
  // takes 8, 15, 22 (nonce), 29, 36 (encrypted value) and 43, 50, 57 (tag): each part is altered
  // at least twice.
  for (std::size_t i = 8; i < stored.size() - 2; i += 7) {
    std::string t = stored;
    // The replacement always differs from the old character and stays in the Base64 alphabet, so
    // the text still decodes and the change has to be noticed by the tag.
    t[i] = t[i] == 'A' ? 'B' : 'A';
    bad.push_back(t);
  }
  // Removing a whole group of four characters leaves valid Base64 that is three bytes short.
  bad.push_back(stored.substr(0, stored.size() - 4));  // cut short
  bad.push_back("zelenc1:");
  bad.push_back("zelenc1:AAAA");                      // shorter than nonce and tag
  // substr(12) skips the mark and the first four characters, which "@@@@" replaces, so the length
  // stays the same.
  bad.push_back("zelenc1:@@@@" + stored.substr(12));  // not Base64
  // A line break at the end, or a space after the mark in the next case, must not be skipped while
  // decoding.
  bad.push_back(stored + "\n");
  bad.push_back("zelenc1: " + stored.substr(8));
  for (const auto& t : bad) {
    try {
      Unprotect(t, "S", "K");
      // Records the failure without leaving the test, so the remaining altered texts are still
      // tried.
      ADD_FAILURE() << "accepted an altered value";
    } catch (const ESecretError& e) {
      const std::string message = e.what();
      EXPECT_EQ(message.find("proxy-password"), std::string::npos) << message;
      EXPECT_EQ(message.find(stored.substr(8, 16)), std::string::npos) << message;
      EXPECT_STREQ(e.ClassName(), "ESecretError");
    }
  }
  // Still the family's root class.
  EXPECT_THROW(Unprotect("zelenc1:AAAA", "S", "K"), zel::Exception);
}

TEST_F(SecretTest, KeyFileOpenToOthersIsRefused) {
  stdfs::create_directories(dir_ + "keys");
  // Each mode adds to 0600 one right for the group or others, or both reads in 0644. Even 0640,
  // which the machine key may have, is too open for this file.
  for (mode_t mode : {0640, 0604, 0620, 0644}) {
    WriteRaw(keyFile_, std::string(32, 'k'), mode);
    // The next Protect must look at the file again, since its mode has changed under the same
    // path.
    ResetKeyCache();
    try {
      Protect("x", "S", "K");
      ADD_FAILURE() << "used a key file with mode " << std::oct << mode;
    } catch (const ESecretError& e) {
      EXPECT_NE(std::string(e.what()).find(keyFile_), std::string::npos) << e.what();
    }
  }
  ::chmod(keyFile_.c_str(), 0600);
  ResetKeyCache();
  // The same bytes are accepted once the mode is 0600, so the mode was the only reason for the
  // refusals.
  EXPECT_EQ(Unprotect(Protect("x", "S", "K"), "S", "K"), "x");
}

// A FIFO at the key file's name is refused at once, never waited on.
// The per-user key refuses what the machine key refuses: a link (to a file
// of 0600 elsewhere), a file of another account, a folder others may write
// in. Each stops the save naming the file; nothing is created or replaced,
// and the file a link leads to stays as it was.
TEST_F(SecretTest, UnsafePerUserKeyIsRefusedAsTheMachineKeyIs) {
  // damage spoils a key that was good until then, and message is the start of the error it must
  // cause, with the path in it.
  struct Case {
    const char* what;
    std::function<void()> damage;
    std::string message;
  };
  const std::string folder = dir_ + "keys";
  const std::string elsewhere = dir_ + "elsewhere.key";
  std::vector<Case> cases = {
      {"a symbolic link",
       [&] {
         // The link leads to a file that would pass every other check, with 32 bytes and mode
         // 0600, so only the link itself can be the reason for the refusal.
         WriteRaw(elsewhere, std::string(32, 'e'), 0600);
         stdfs::remove(keyFile_);
         stdfs::create_symlink(elsewhere, keyFile_);
       },
       "secret key file " + keyFile_ + " is a symbolic link"},
      {"a dangling symbolic link",
       [&] {
         // Here a creation that followed the link would make nowhere.key, and the loop checks that
         // it never appears.
         stdfs::remove(keyFile_);
         stdfs::create_symlink(dir_ + "nowhere.key", keyFile_);
       },
       "secret key file " + keyFile_ + " is a symbolic link"},
      {"folder writable by anyone", [&] { ::chmod(folder.c_str(), 0777); },
       "the folder of secret key file " + keyFile_ + " may be changed by others"},
      {"folder writable by its group", [&] { ::chmod(folder.c_str(), 0770); },
       "the folder of secret key file " + keyFile_ + " may be changed by others"},
  };
  // Giving a file to another account needs root, so these two cases exist only when the test runs
  // as root. That is also why the expected owner in the message is root.
  if (::geteuid() == 0) {
    cases.push_back({"owned by another account", [&] { ASSERT_EQ(::chown(keyFile_.c_str(), 65534, 0), 0); },
                     "secret key file " + keyFile_ + " is not owned by root"});
    cases.push_back({"in a folder of another account", [&] { ASSERT_EQ(::chown(folder.c_str(), 65534, 0), 0); },
                     "the folder of secret key file " + keyFile_ + " may be changed by others"});
  }
  for (const Case& c : cases) {
    // Starts each case with a new folder and key, since the previous damage may have left other
    // modes, owners or a link.
    stdfs::remove_all(folder);
    ResetKeyCache();
    Protect("x", "S", "K");  // the key, made private
    const std::string key = ReadAll(keyFile_);
    c.damage();
    // Taken after the damage, because the damage is what writes this file.
    const std::string before = stdfs::exists(elsewhere) ? ReadAll(elsewhere) : std::string();
    ResetKeyCache();
    try {
      Protect("x", "S", "K");
      ADD_FAILURE() << "used a per-user key that is " << c.what;
    } catch (const ESecretError& e) {
      // Only the beginning is compared, so the message may go on with further detail.
      EXPECT_EQ(std::string(e.what()).substr(0, c.message.size()), c.message) << c.what << ": " << e.what();
    }
    if (stdfs::exists(elsewhere)) {
      EXPECT_EQ(ReadAll(elsewhere), before) << c.what;
    }
    EXPECT_FALSE(stdfs::exists(dir_ + "nowhere.key")) << c.what;
    // Reading through a link would give the target's bytes, which were compared above. In the
    // other cases the key must still be the one made before the damage.
    if (!stdfs::is_symlink(keyFile_)) {
      EXPECT_EQ(ReadAll(keyFile_), key) << c.what;
    }
    stdfs::remove(elsewhere);
  }
}

TEST_F(SecretTest, KeyFileThatIsAFifoIsRefusedAtOnce) {
  stdfs::create_directories(dir_ + "keys");
  // Owner and mode are right, so only the file type is wrong. A plain open for reading would block
  // here until some process opened the FIFO for writing.
  ASSERT_EQ(::mkfifo(keyFile_.c_str(), 0600), 0);
  // Runs in a child process, where the alarm turns a hang into death by signal, which is not exit
  // code 0. Code 2 means another message, and 3 means that Protect accepted the FIFO.
  EXPECT_EXIT(
      {
        ::alarm(10);
        try {
          Protect("x", "S", "K");
        } catch (const ESecretError& e) {
          ::_exit(std::string(e.what()) == "secret key file " + keyFile_ + " is not a regular file" ? 0 : 2);
        }
        ::_exit(3);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(SecretTest, KeyFileOfWrongSizeIsRefused) {
  stdfs::create_directories(dir_ + "keys");
  // 31 and 33 sit on either side of the required 32. An empty file is refused as well, not filled
  // in with a new key.
  for (std::size_t size : {0, 16, 31, 33, 64}) {
    WriteRaw(keyFile_, std::string(size, 'k'), 0600);
    ResetKeyCache();
    EXPECT_THROW(Protect("x", "S", "K"), ESecretError) << size;
  }
}

TEST_F(SecretTest, KeyFileThatCannotBeCreatedFailsAsSecretError) {
  // A regular file stands where a folder is needed. Unlike a folder without write permission, this
  // stops root too.
  WriteRaw(dir_ + "plainfile", "x", 0600);
  const std::string bad = dir_ + "plainfile/secret.key";
  ::setenv("ZEL_KEY_FILE", bad.c_str(), 1);
  try {
    Protect("value", "S", "K");
    FAIL() << "created a key file below a file";
  } catch (const ESecretError& e) {
    EXPECT_NE(std::string(e.what()).find(bad), std::string::npos) << e.what();
  }
}

TEST_F(SecretTest, KeyFileLocation) {
  ScopedEnv xdg("XDG_CONFIG_HOME");
  ScopedEnv home("HOME");
  EXPECT_EQ(KeyFile(), keyFile_);
  SetKeyFile(dir_ + "set/secret.key");
  // The order checked here is ZEL_KEY_FILE, the path from SetKeyFile, XDG_CONFIG_HOME, then
  // HOME/.config. No machine key is installed, so that step is passed over.
  EXPECT_EQ(KeyFile(), keyFile_);  // the environment wins
  ::unsetenv("ZEL_KEY_FILE");
  EXPECT_EQ(KeyFile(), dir_ + "set/secret.key");
  // Encrypted with the key at the set path, and kept to show at the end that another location
  // means another key.
  const std::string stored = Protect("v", "S", "K");
  EXPECT_TRUE(stdfs::exists(dir_ + "set/secret.key"));
  SetKeyFile("");
  ::setenv("XDG_CONFIG_HOME", (dir_ + "xdg").c_str(), 1);
  EXPECT_EQ(KeyFile(), dir_ + "xdg/zelcfesat/secret.key");
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("HOME", (dir_ + "home").c_str(), 1);
  EXPECT_EQ(KeyFile(), dir_ + "home/.config/zelcfesat/secret.key");
  // The first use at this location also has to create the missing folders between HOME and the key
  // file.
  EXPECT_EQ(Protect("w", "S", "K").substr(0, 8), "zelenc2:");
  EXPECT_EQ(ModeOf(dir_ + "home/.config/zelcfesat/secret.key"), 0600u);
  EXPECT_THROW(Unprotect(stored, "S", "K"), ESecretError);  // a different key now
}

TEST_F(SecretTest, ThreadsShareTheKey) {
  std::vector<std::thread> threads;
  // The threads start with no key file and an empty cache, so their first calls compete to create
  // the key. If two keys came into use, a value protected with one would fail under the other.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 20; ++i) {
        const std::string plain = "t" + std::to_string(t) + "-" + std::to_string(i);
        EXPECT_EQ(Unprotect(Protect(plain, "S", "K"), "S", "K"), plain);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ModeOf(keyFile_), 0600u);
}

// Nothing loads a key before the forks, so each child has to create the file or find the one
// another child made.
TEST_F(SecretTest, ProcessesRacingToCreateTheKeyShareOne) {
  constexpr int kChildren = 6;
  std::vector<pid_t> children;
  for (int i = 0; i < kChildren; ++i) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int rc = 1;
      try {
        // The unnamed stream closes at the end of this statement. It has to, because _exit runs no
        // destructors and would lose buffered text.
        std::ofstream(dir_ + "out" + std::to_string(i)) << Protect("shared-" + std::to_string(i), "S", "K");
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
    // The parent loads the key from disk for the first time here. Reading all six values proves
    // that each child used the key that stayed in the file.
    EXPECT_EQ(Unprotect(ReadAll(dir_ + "out" + std::to_string(i)), "S", "K"), "shared-" + std::to_string(i));
  }
}

// Written by the previous release with the key 00 01 .. 1f.
TEST_F(SecretTest, ValueOfTheUnboundFormStillLoads) {
  stdfs::create_directories(dir_ + "keys");
  std::string key;
  // The old text can only be read with exactly this key, so the file is written by hand instead of
  // being created by Protect.
  for (int i = 0; i < 32; ++i) key += static_cast<char>(i);
  WriteRaw(keyFile_, key, 0600);
  const std::string legacy = "zelenc1:Dxh6Vg+3mruDTotDFGFQS5M45kuqfH6sxWMunNFJfv9vu0qOSqAqe7Y=";
  EXPECT_TRUE(IsProtected(legacy));
  EXPECT_EQ(Unprotect(legacy, "CFESAT", "CodigoAtivacao"), "codigo-legado");
  EXPECT_EQ(Unprotect(legacy, "MAIL", "Senha"), "codigo-legado");  // it names no place
  std::string altered = legacy;
  // Index 20 is character 12 after the mark, which falls in byte 9, inside the 12-byte nonce. The
  // text remains valid Base64, so the old form must detect the change by its tag too.
  altered[20] = altered[20] == 'A' ? 'B' : 'A';
  EXPECT_THROW(Unprotect(altered, "CFESAT", "CodigoAtivacao"), ESecretError);
}

TEST_F(SecretTest, ValueIsBoundToItsSectionAndKey) {
  const std::string stored = Protect("smtp-password", "MAIL", "Senha");
  // Names compare as the INI layer compares them.
  const std::pair<const char*, const char*> same[] = {{"MAIL", "Senha"}, {"mail", "SENHA"}, {" Mail\t", "senha "}};
  // Case and surrounding spaces or tabs make no difference: " Mail\t" and "senha " name the same
  // place as "MAIL" and "Senha".
  for (const auto& [section, ident] : same) {
    EXPECT_EQ(Unprotect(stored, section, ident), "smtp-password") << section << "/" << ident;
  }
  const std::pair<const char*, const char*> other[] = {
      {"CFESAT", "CodigoAtivacao"}, {"CFESATNETWORK", "Senha"},
      {"MAIL", "Usuario"},          {"MAILS", "enha"},  // same letters, other split
      {"MAIL", "Senha2"},           {"", ""}};
  // "MAILS" with "enha" joins to the same letters as "MAIL" with "Senha", so the binding has to
  // keep the boundary between the two names.
  for (const auto& [section, ident] : other) {
    try {
      Unprotect(stored, section, ident);
      ADD_FAILURE() << "decrypted under " << section << "/" << ident;
    } catch (const ESecretError& e) {
      const std::string message = e.what();
      EXPECT_EQ(message.find("smtp-password"), std::string::npos) << message;
      // The error names the section and key as the caller passed them, so the setting can be found
      // without its value being shown.
      EXPECT_NE(message.find(std::string("key ") + ident + " of section [" + section + "]"), std::string::npos)
          << message;
    }
  }
}

TEST_F(SecretTest, MachineKeyComesAfterTheEnvironmentAndBeforeThePerUserKey) {
  ScopedEnv xdg("XDG_CONFIG_HOME");
  ScopedEnv home("HOME");
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("HOME", (dir_ + "home").c_str(), 1);
  // The machine key exists from here on, so the checks that follow show it yielding to the
  // environment and to the set path, and being chosen once both are gone.
  InstallMachineKey();
  EXPECT_EQ(KeyFile(), keyFile_);  // ZEL_KEY_FILE first
  ::unsetenv("ZEL_KEY_FILE");
  SetKeyFile(dir_ + "set/secret.key");
  EXPECT_EQ(KeyFile(), dir_ + "set/secret.key");
  SetKeyFile("");
  EXPECT_EQ(KeyFile(), machineKey_);
  EXPECT_EQ(MachineKeyFile(), machineKey_);

  const std::string stored = Protect("codigo", "CFESAT", "CodigoAtivacao");
  EXPECT_FALSE(stdfs::exists(dir_ + "home/.config/zelcfesat/secret.key"));  // not needed
  EXPECT_EQ(ReadAll(machineKey_), std::string(32, 'm'));                    // never rewritten
  ResetKeyCache();
  EXPECT_EQ(Unprotect(stored, "CFESAT", "CodigoAtivacao"), "codigo");

  // Once the machine key is gone the per-user key is used, and it is another.
  stdfs::remove(machineKey_);
  // A missing machine key is simply passed over, unlike one that is present but fails its checks,
  // which is an error.
  EXPECT_EQ(KeyFile(), dir_ + "home/.config/zelcfesat/secret.key");
  EXPECT_THROW(Unprotect(stored, "CFESAT", "CodigoAtivacao"), ESecretError);

  ::unsetenv("ZEL_MACHINE_KEY_FILE");
  // Only the default name is asked for. Nothing is read from that location.
  EXPECT_EQ(MachineKeyFile(), "/etc/zelcfesat/secret.key");
}

TEST_F(SecretTest, UnsafeMachineKeyIsAnErrorNotPassedOver) {
  ::unsetenv("ZEL_KEY_FILE");
  ScopedEnv home("HOME");
  ScopedEnv xdg("XDG_CONFIG_HOME");
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("HOME", (dir_ + "home").c_str(), 1);
  // message is a fragment looked for anywhere in the error; the path is checked separately.
  struct Case {
    const char* what;
    std::function<void()> damage;
    const char* message;
  };
  const std::string folder = dir_ + "etc";
  std::vector<Case> cases = {
      {"readable by others", [&] { ::chmod(machineKey_.c_str(), 0644); }, "open to others"},
      {"writable by its group", [&] { ::chmod(machineKey_.c_str(), 0660); }, "writable by its group"},
      {"writable by others", [&] { ::chmod(machineKey_.c_str(), 0642); }, "open to others"},
      {"wrong size", [&] { WriteRaw(machineKey_, std::string(16, 'm'), 0640); }, "wrong size"},
      {"a symbolic link",
       [&] {
         // The link's target is a good key in the same checked folder, which leaves the link as
         // the only fault.
         WriteRaw(folder + "/real.key", std::string(32, 'm'), 0640);
         stdfs::remove(machineKey_);
         stdfs::create_symlink(folder + "/real.key", machineKey_);
       },
       "symbolic link"},
      {"a folder",
       [&] {
         stdfs::remove(machineKey_);
         stdfs::create_directory(machineKey_);
       },
       "not a regular file"},
      {"folder writable by others", [&] { ::chmod(folder.c_str(), 0757); }, "may be changed by others"},
      {"folder writable by its group", [&] { ::chmod(folder.c_str(), 0770); }, "may be changed by others"},
  };
  if (::geteuid() == 0) {
    cases.push_back(
        {"owned by another user", [&] { ASSERT_EQ(::chown(machineKey_.c_str(), 65534, 0), 0); }, "not owned by root"});
  }
  for (const Case& c : cases) {
    // Removes what the last case left, including a folder or link at the key's name, before a good
    // key is installed again.
    stdfs::remove_all(folder);
    InstallMachineKey();
    c.damage();
    ResetKeyCache();
    try {
      Protect("x", "S", "K");
      ADD_FAILURE() << "used a machine key that is " << c.what;
    } catch (const ESecretError& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find(machineKey_), std::string::npos) << c.what << ": " << message;
      EXPECT_NE(message.find(c.message), std::string::npos) << c.what << ": " << message;
    }
    // HOME names a folder that does not exist, so creating a per-user key would have to make it.
    // Its absence shows that the save stopped at the bad machine key.
    EXPECT_FALSE(stdfs::exists(dir_ + "home")) << c.what << ": fell back to the per-user key";
  }
}

// The shop's case: the set-up wizard saves as one account, the point of sale
// reads as another that belongs to the key's group.
TEST_F(SecretTest, MachineKeyIsSharedByTheAccountsOfItsGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two accounts";
  constexpr uid_t kOther = 65534;
  constexpr gid_t kGroup = 65534;
  ::unsetenv("ZEL_KEY_FILE");
  ScopedEnv home("HOME");
  ScopedEnv xdg("XDG_CONFIG_HOME");
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("HOME", (dir_ + "home-root").c_str(), 1);
  ::chmod(dir_.c_str(), 0755);
  InstallMachineKey();
  // Only the group changes. Root stays the owner, as the key's checks require, while modes 0750
  // and 0640 let the group enter the folder and read the key.
  ASSERT_EQ(::chown((dir_ + "etc").c_str(), 0, kGroup), 0);
  ASSERT_EQ(::chown(machineKey_.c_str(), 0, kGroup), 0);
  const std::string stored = Protect("codigo-da-loja", "CFESAT", "CodigoAtivacao");
  stdfs::create_directories(dir_ + "home-pdv");
  ASSERT_EQ(::chown((dir_ + "home-pdv").c_str(), kOther, kGroup), 0);

  // 0: read; 1: wrong value; 2: failed; 3: could not switch account.
  const auto readAs = [&](gid_t group) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      // The groups are set before setuid, since the process may no longer change them once it has
      // given up root. Replacing the whole list also drops groups inherited from root.
      const gid_t groups[] = {group};
      if (::setgroups(1, groups) != 0 || ::setgid(group) != 0 || ::setuid(kOther) != 0) ::_exit(3);
      ::setenv("HOME", (dir_ + "home-pdv").c_str(), 1);
      // The fork copied the parent's cached key. Without this reset the child could decrypt
      // without opening the file, and its permissions would go untested.
      ResetKeyCache();
      try {
        ::_exit(Unprotect(stored, "CFESAT", "CodigoAtivacao") == "codigo-da-loja" ? 0 : 1);
      } catch (...) {
        ::_exit(2);
      }
    }
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    // A child ended by a signal gives -1, which matches none of the codes above.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(readAs(kGroup), 0);
  // This group is outside both the folder's and the file's, so the account cannot reach the key,
  // and Unprotect must throw instead of returning a wrong value.
  EXPECT_EQ(readAs(kGroup - 1), 2);  // not in the key's group: refused, not guessed
}

}  // namespace
}  // namespace zel::secret

// A host program over the sample server: it knows the server only through
// the registry (registered with the zelregsvr tool) and CoCreateInstance.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "sample_iface.h"
#include "counting_new.h"
#include "support/zel_test.h"
#include "zel/com/abi.h"
#include "zel/com/registry.h"
#include "zel/com/support.h"

namespace sample {
namespace {

using zel::test::ReadAll;

// Runs the registration tool through the shell, so `args` may also carry redirections such as
// "2>file"; the library path follows them, since a shell takes a redirection anywhere in a
// command. The result is the tool's exit code, or -1 when it did not end by exiting.
int RunRegsvr(const std::string& args) {
  const std::string cmd = std::string(ZEL_REGSVR) + " /s " + args + " " + ZEL_SAMPLE_SERVER;
  const int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// True while the server library is in the process.
bool ServerLoaded() {
  // RTLD_NOLOAD asks without loading: a null handle means the library is not in the process.
  void* h = dlopen(ZEL_SAMPLE_SERVER, RTLD_NOW | RTLD_NOLOAD);
  if (!h) return false;
  // A successful dlopen adds a reference even with RTLD_NOLOAD. Without this dlclose the question
  // itself would keep the library loaded and later unload checks would fail.
  dlclose(h);
  return true;
}

// An events sink written as a host would: IDispatch answering the events IID.
class Sink final : public IDispatch {
 public:
  // With `answer_events` false the sink refuses the events IID but still answers IUnknown and
  // IDispatch; `result` is what Invoke returns to the source after recording the call.
  explicit Sink(bool answer_events = true, HRESULT result = S_OK) : answer_events_(answer_events), result_(result) {}
  HRESULT QueryInterface(REFIID iid, void** ppv) override {
    *ppv = nullptr;
    // The events interface is a dispatch interface with no vtable of its own, so its IID is
    // answered with the IDispatch pointer.
    if (iid == IID_IUnknown || iid == IID_IDispatch || (answer_events_ && iid == IID_ISampleEvents)) {
      *ppv = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The new count is kept in a local because the member is gone once `delete this` has run.
    const ULONG left = --refs_;
    if (left == 0) {
      if (destroyed_) *destroyed_ = true;
      delete this;
    }
    return left;
  }
  HRESULT GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  // Records a call as "id:arg;arg;" with the arguments in calling order. Event 2 with "olá" and 3
  // arrives as rgvarg {3, "olá"} and is recorded as "2:olá;3;".
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
    std::string line = std::to_string(id) + ":";
    // rgvarg holds the last argument first, so the loop runs from cArgs - 1 down to 0. Testing
    // before the decrement keeps the unsigned index from wrapping, and with no arguments the body
    // does not run.
    for (UINT i = p->cArgs; i-- > 0;) {
      VARIANT t;
      VariantInit(&t);
      // Converts into a variant of its own: the arguments belong to the caller and must neither be
      // changed nor cleared here.
      VariantChangeType(&t, &p->rgvarg[i], 0, VT_BSTR);
      line += BstrToUtf8(t.bstrVal) + ";";
      VariantClear(&t);
    }
    calls.push_back(line);
    // Runs after the call is recorded, so a handler finds its own call in `calls`. It may drop the
    // connection, and `result_` is still read afterwards, so the source must hold a reference
    // during Invoke.
    if (on_call) on_call();
    return result_;
  }

  std::vector<std::string> calls;
  std::function<void()> on_call;
  // Points at a flag of the test that must outlive the sink; set to true just before the sink
  // deletes itself.
  bool* destroyed_ = nullptr;

 private:
  // Private, so a Sink cannot live on the stack or be deleted from outside: it ends through
  // Release.
  ~Sink() = default;
  bool answer_events_;
  HRESULT result_;
  // Starts with the creator's reference, which a test hands to ComPtr::Attach or gives up with
  // Release.
  std::atomic<ULONG> refs_{1};
};

// A sink that records the DISPIDs of changed properties. Its count is kept but frees nothing, so a
// test must unadvise it before it leaves scope, or the connection point would hold a dangling
// pointer.
class NotifySink final : public IPropertyNotifySink {
 public:
  HRESULT QueryInterface(REFIID iid, void** ppv) override {
    *ppv = nullptr;
    if (iid == IID_IUnknown || iid == IID_IPropertyNotifySink) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override { return --refs_; }  // lives on the test's stack
  HRESULT OnChanged(DISPID id) override {
    changed.push_back(id);
    return S_OK;
  }
  HRESULT OnRequestEdit(DISPID) override { return S_OK; }
  std::vector<DISPID> changed;
  // The test's own reference: once the sink is unadvised the count must be back at 1.
  ULONG refs_ = 1;
};

// Gives each test a registry of its own in a temporary directory, with the sample server
// registered and this thread initialised for COM. The end of each test also checks that the server
// library can be unloaded and that no BSTR was leaked, so a test that forgets a release fails in
// TearDown even if its own checks pass.
class ComHost : public ::testing::Test {
 protected:
  void SetUp() override {
    // Taken before anything else, so that TearDown compares against a count that holds none of the
    // test's strings.
    bstrs_ = LiveBstrCount();
    ASSERT_EQ(RunRegsvr(""), 0);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  }
  void TearDown() override {
    // Must come before the libraries are freed: a live object keeps the server loaded and the
    // check below would fail. ComPtrs local to the test body are gone by now.
    obj_.Reset();
    // A delay of 0 closes an unused library at once; with the default delay it would still be
    // loaded at the check below.
    CoFreeUnusedLibrariesEx(0, 0);
    CoUninitialize();
    EXPECT_FALSE(ServerLoaded());
    EXPECT_EQ(LiveBstrCount(), bstrs_) << "BSTRs left behind";
  }
  // Goes the way a client does, from ProgID to CLSID to instance. The ProgID is spelled in another
  // case than the registered "ZelSample.Sample", so each use also checks that the lookup ignores
  // case. A failure is reported with EXPECT, since ASSERT cannot be used in a function that
  // returns a value, and the caller then gets an empty pointer.
  ComPtr<ISample> Create() {
    ComPtr<ISample> s;
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(u"zelsample.SAMPLE", &clsid), S_OK);
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, ISample::kIid, s.out_void()), S_OK);
    return s;
  }
  // Keeps the object in `obj_` as well, so a test can make a late-bound call and look at its
  // effect through the vtable interface of the same object.
  ComPtr<IDispatch> Disp() {
    obj_ = Create();
    ComPtr<IDispatch> d;
    EXPECT_EQ(obj_.As(IID_IDispatch, &d), S_OK);
    return d;
  }
  // A late-bound call by name; the result as text ("" when none), `hr` set.
  std::string Call(IDispatch* d, const char* name, WORD flags, std::vector<Variant> args, HRESULT* hr,
                   EXCEPINFO* excep = nullptr) {
    Variant result;
    *hr = CallByName(d, name, flags, args, result.out(), excep);
    // Covers a failed call as well as a member without a result; `hr` tells them apart.
    if (result.get()->vt == VT_EMPTY) return "";
    Variant text;
    // Everything is compared as text, so a number 17 reads "17" and a true VARIANT_BOOL reads
    // "-1".
    VariantChangeType(text.out(), result.get(), 0, VT_BSTR);
    return BstrToUtf8(text.get()->bstrVal);
  }

  // Declared before `env_`, whose initialiser reads its path, and therefore destroyed after it.
  zel::test::TempDir dir_;
  zel::test::ScopedEnv env_{"ZEL_COM_REGISTRY", dir_.Path()};
  long bstrs_ = 0;
  ComPtr<ISample> obj_;
};

// Checks the entries the tool writes, then that registering and unregistering gives the registry
// file back byte for byte.
TEST_F(ComHost, RegistrationWritesTheEntriesAndUnregistrationRestores) {
  using namespace zel::com::registry;
  const Tree m = Read(Hive::kMachine);
  const std::string cls = "Software\\Classes\\CLSID\\" + GuidToString(CLSID_Sample);
  EXPECT_EQ(m.GetValue(cls, ""), "Sample server object");
  EXPECT_EQ(m.GetValue(cls + "\\InprocServer32", ""), ZEL_SAMPLE_SERVER);
  EXPECT_EQ(m.GetValue(cls + "\\InprocServer32", "ThreadingModel"), "Both");
  EXPECT_EQ(m.GetValue(cls + "\\ProgID", ""), kProgId);
  EXPECT_EQ(m.GetValue(cls + "\\Version", ""), "1.0");
  EXPECT_EQ(m.GetValue(cls + "\\TypeLib", ""), GuidToString(LIBID_Sample));
  EXPECT_EQ(m.GetValue("Software\\Classes\\ZelSample.Sample\\Clsid", ""), GuidToString(CLSID_Sample));
  const std::string lib = "Software\\Classes\\TypeLib\\" + GuidToString(LIBID_Sample) + "\\1.0";
  EXPECT_EQ(m.GetValue(lib + "\\409\\win64", ""), ZEL_SAMPLE_SERVER);
  EXPECT_EQ(m.GetValue(lib + "\\FLAGS", ""), "0");
  EXPECT_EQ(m.GetValue("Software\\Classes\\Interface\\" + GuidToString(ISample::kIid) + "\\TypeLib", ""),
            GuidToString(LIBID_Sample));
  // A machine-wide registration must leave the user's hive without entries.
  EXPECT_FALSE(Read(Hive::kUser).KeyExists("Software"));

  // Someone else's keys beside ours stay untouched by unregistering.
  ASSERT_EQ(RunRegsvr("/u"), 0);
  // One foreign class with a value, and one key with neither values nor subkeys: removing our
  // entries must not sweep away an empty key it did not create.
  Update(Hive::kMachine, [](Tree& t) {
    t.SetValue("Software\\Classes\\CLSID\\{OTHER}", "", "outro");
    t.CreateKey("Software\\Classes\\Vazia");
  });
  const std::string before = ReadAll(HivePath(Hive::kMachine));
  ASSERT_EQ(RunRegsvr(""), 0);
  // Shows that registering did change the file; otherwise the equality after unregistering would
  // prove nothing.
  EXPECT_NE(ReadAll(HivePath(Hive::kMachine)), before);
  ASSERT_EQ(RunRegsvr("/u"), 0);
  EXPECT_EQ(ReadAll(HivePath(Hive::kMachine)), before);
  ASSERT_EQ(RunRegsvr(""), 0);  // for TearDown's checks
}

TEST_F(ComHost, PerUserInstallWritesBelowTheUsersClasses) {
  using namespace zel::com::registry;
  // Removes the machine's entries made by SetUp, so the Create below can succeed through the
  // user's registration alone.
  ASSERT_EQ(RunRegsvr("/u"), 0);
  const std::string machine_before = ReadAll(HivePath(Hive::kMachine));
  // The target is written "USER" here and "user" when unregistering: the option's value is taken
  // without regard to case.
  ASSERT_EQ(RunRegsvr("/n /i:USER"), 0);
  EXPECT_EQ(ReadAll(HivePath(Hive::kMachine)), machine_before);
  EXPECT_EQ(Read(Hive::kUser).GetValue("Software\\Classes\\ZelSample.Sample\\Clsid", ""), GuidToString(CLSID_Sample));
  ComPtr<ISample> s = Create();  // found through the user's registration
  ASSERT_TRUE(s);
  s.Reset();
  ASSERT_EQ(RunRegsvr("/u /n /i:user"), 0);
  EXPECT_FALSE(Read(Hive::kUser).KeyExists("Software"));
  // The tool tells its failures apart by exit code: 1 for wrong usage, 3 for a library file that
  // does not exist.
  EXPECT_EQ(RunRegsvr("-bogus 2>/dev/null"), 1);
  const int rc = std::system((std::string(ZEL_REGSVR) + " /s /nao/existe.so 2>/dev/null").c_str());
  EXPECT_EQ(WEXITSTATUS(rc), 3);
}

// The tool's usage errors name what is wrong: a mistyped option is no
// second library.
TEST(Regsvr, UsageErrorsNameTheFault) {
  struct Case {
    const char* args;
    const char* message;
  };
  // An unknown option must be named whether it stands before or after the library, after a valid
  // option, with no library at all, or with a dash instead of a slash. Two plain names are the one
  // case that is about libraries, and both are listed.
  const Case cases[] = {
      {"/nonsense x.so", "zelregsvr: unknown option /nonsense\n"},
      {"/u /nonsense x.so", "zelregsvr: unknown option /nonsense\n"},
      {"x.so /nonsense", "zelregsvr: unknown option /nonsense\n"},
      {"/nonsense", "zelregsvr: unknown option /nonsense\n"},
      {"-nonsense x.so", "zelregsvr: unknown option -nonsense\n"},
      {"a.so b.so", "zelregsvr: only one library at a time (a.so, b.so)\n"},
  };
  zel::test::TempDir dir;
  for (const Case& c : cases) {
    const int rc = std::system((std::string(ZEL_REGSVR) + " " + c.args + " 2>" + dir.File("err")).c_str());
    EXPECT_EQ(WEXITSTATUS(rc), 1) << c.args;
    // Compares the whole of standard error, so a second message or a usage text after the first
    // would fail too.
    EXPECT_EQ(ReadAll(dir.File("err")), c.message) << c.args;
  }
}

// A damaged per-user file hides nothing of the machine's registration and
// is never overwritten: per-user registration fails naming the file.
TEST_F(ComHost, DamagedUserFileIsPassedOverAndNeverOverwritten) {
  using namespace zel::com::registry;
  // The key's line has no closing bracket.
  const std::string damaged = "ZELREG 1\n[Software\\Classes\n";
  zel::test::WriteFile(HivePath(Hive::kUser), damaged);
  CLSID clsid{};
  // The user's file is damaged, so this answer has to come from the machine's entries.
  EXPECT_EQ(CLSIDFromProgID(u"ZelSample.Sample", &clsid), S_OK);
  ComPtr<ISample> s = Create();
  EXPECT_TRUE(s);
  s.Reset();
  const std::string out = dir_.Path() + "regsvr.txt";
  // Exit code 5 is the failed registration; the redirection catches the message for the check
  // below.
  EXPECT_EQ(RunRegsvr("/n /i:user 2>" + out), 5);
  EXPECT_NE(ReadAll(out).find(HivePath(Hive::kUser)), std::string::npos) << ReadAll(out);
  EXPECT_EQ(ReadAll(HivePath(Hive::kUser)), damaged);
}

// Walks through the ways a client call can fail, one return code after another. The same
// unregistered CLSID is used throughout: first without an entry, then pointing at a library that
// does not serve it, then at something that is no library.
TEST_F(ComHost, ClientFailuresHaveTheirCodes) {
  CLSID clsid{};
  EXPECT_EQ(CLSIDFromProgID(u"Nao.Existe", &clsid), CO_E_CLASSSTRING);
  ComPtr<IUnknown> u;
  const CLSID unknown{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, u.out_void()), REGDB_E_CLASSNOTREG);
  // The thread is already initialised by SetUp, so asking again for the same mode succeeds with
  // S_FALSE and counts; asking for the other mode fails and does not count.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
  // Balances the S_FALSE call alone. SetUp's initialisation must stay, since the calls below and
  // TearDown rely on it.
  CoUninitialize();
  // COM is initialised per thread: the class is registered and this thread is ready, yet a new
  // thread that has not called CoInitializeEx is refused.
  std::thread([&] {
    ComPtr<IUnknown> v;
    EXPECT_EQ(CoCreateInstance(CLSID_Sample, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, v.out_void()),
              CO_E_NOTINITIALIZED);
  }).join();
  // A class the library does not serve.
  zel::com::registry::Update(zel::com::registry::Hive::kMachine, [&](zel::com::registry::Tree& t) {
    // The CLSID now has an entry, so the failure moves from "not registered" to the library's own
    // refusal of the class.
    t.SetValue("Software\\Classes\\CLSID\\" + GuidToString(unknown) + "\\InprocServer32", "", ZEL_SAMPLE_SERVER);
  });
  EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, u.out_void()),
            CLASS_E_CLASSNOTAVAILABLE);
  // A FIFO at the library's name is no library: refused at once, not waited
  // on (in a child that an alarm ends, so a wait fails instead of hanging).
  const std::string fifo = dir_.Path() + "servidor.so";
  // Opening a FIFO for reading blocks until a writer appears, and there is none here, so a loader
  // that simply opened the file would hang.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  zel::com::registry::Update(zel::com::registry::Hive::kMachine, [&](zel::com::registry::Tree& t) {
    t.SetValue("Software\\Classes\\CLSID\\" + GuidToString(unknown) + "\\InprocServer32", "", fifo);
  });
  // The child exits with 0 only for the expected code and with 2 for another one. If the call
  // blocks, the alarm's signal kills the child, which is not an exit with code 0 either.
  EXPECT_EXIT(
      {
        ::alarm(10);
        ::_exit(CoCreateInstance(unknown, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, u.out_void()) == CO_E_DLLNOTFOUND
                    ? 0
                    : 2);
      },
      ::testing::ExitedWithCode(0), "");
  // Aggregation is not offered.
  ComPtr<IUnknown> outer;
  obj_ = Create();
  // Asks for IID_IUnknown, the one interface an aggregating caller may ask for, so the refusal can
  // be due only to the outer object.
  EXPECT_EQ(CoCreateInstance(CLSID_Sample, obj_.get(), CLSCTX_INPROC_SERVER, IID_IUnknown, u.out_void()),
            CLASS_E_NOAGGREGATION);
}

TEST_F(ComHost, EarlyBoundCalls) {
  obj_ = Create();
  ASSERT_TRUE(obj_);
  // Text outside ASCII shows that the conversion from UTF-8 to BSTR and back loses nothing on the
  // way through the property.
  Bstr name("Caixa 1 — ação");
  EXPECT_EQ(obj_->put_Name(name.get()), S_OK);
  Bstr got;
  EXPECT_EQ(obj_->get_Name(got.out()), S_OK);
  EXPECT_EQ(got.Utf8(), "Caixa 1 — ação");
  Bstr joined;
  Bstr a("x"), sep("-");
  EXPECT_EQ(obj_->Join(a.get(), sep.get(), 3, joined.out()), S_OK);
  // The separator follows each repetition, the last one included: "x-" three times.
  EXPECT_EQ(joined.Utf8(), "x-x-x-");
  // Writes into a Bstr that already holds the name read above; were that text not freed, the BSTR
  // count in TearDown would be off.
  EXPECT_EQ(obj_->KindName(kKindTwo, got.out()), S_OK);
  EXPECT_EQ(got.Utf8(), "two");
  ComPtr<IUnknown> none;
  EXPECT_EQ(obj_.As(IID_IPersistPropertyBag, &none), E_NOINTERFACE);
}

TEST_F(ComHost, LateBoundCallsWithOptionalArguments) {
  ComPtr<IDispatch> d = Disp();
  HRESULT hr;
  auto text = [](const char* s) { return Variant::Text(s); };
  std::vector<Variant> args;
  // Defaults fill what is omitted: sep "'|'" and times 1.
  args.push_back(text("a"));
  // One argument given: "a" followed by the default separator, once. The name is written in
  // another case than the member's "Join".
  EXPECT_EQ(Call(d.get(), "JOIN", DISPATCH_METHOD, std::move(args), &hr), "a'|'");
  EXPECT_EQ(hr, S_OK);
  // The vector was moved from, which leaves its contents unspecified; clear() puts it into a known
  // state before it is filled again.
  args.clear();
  args.push_back(text("a"));
  // An optional argument left out in the middle still needs a place in the list, or the 2 would be
  // taken for the separator.
  args.push_back(Variant::Missing());
  args.push_back(Variant::Long(2));
  EXPECT_EQ(Call(d.get(), "join", DISPATCH_METHOD, std::move(args), &hr), "a'|'a'|'");
  args.clear();
  args.push_back(text("b"));
  args.push_back(text(";"));
  args.push_back(text("2"));  // coerced from text
  EXPECT_EQ(Call(d.get(), "Join", DISPATCH_METHOD, std::move(args), &hr), "b;b;");

  // Properties, put and get, names without case.
  args.clear();
  args.push_back(text("17"));
  Call(d.get(), "count", DISPATCH_PROPERTYPUT, std::move(args), &hr);
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(Call(d.get(), "COUNT", DISPATCH_PROPERTYGET, {}, &hr), "17");
  // Read back through the vtable, to show that the late-bound put reached the object and that the
  // text "17" became the number 17.
  LONG n = 0;
  EXPECT_EQ(obj_->get_Count(&n), S_OK);
  EXPECT_EQ(n, 17);
  args.clear();
  args.push_back(Variant::Long(1));  // any non-zero is true
  Call(d.get(), "Flag", DISPATCH_PROPERTYPUT, std::move(args), &hr);
  // The 1 that was put reads back as -1, the value of VARIANT_TRUE. Asking for a get and a method
  // at once is accepted for a property.
  EXPECT_EQ(Call(d.get(), "Flag", DISPATCH_PROPERTYGET | DISPATCH_METHOD, {}, &hr), "-1");

  // Named arguments.
  std::u16string names[] = {u"Join", u"TIMES", u"a"};
  LPOLESTR pn[] = {names[0].data(), names[1].data(), names[2].data()};
  DISPID ids[3];
  // The first name is the member and the rest are its arguments, whose ids are their positions:
  // TIMES is the third, so 2, and a is the first, so 0.
  ASSERT_EQ(d->GetIDsOfNames(IID_NULL, pn, 3, 0, ids), S_OK);
  EXPECT_EQ(ids[0], 204);
  EXPECT_EQ(ids[1], 2);
  EXPECT_EQ(ids[2], 0);
  Variant named_args[2] = {Variant::Long(2), Variant::Text("n")};
  // Plain copies that share the BSTR with `named_args`. They must not be cleared, and `named_args`
  // has to outlive the call.
  VARIANT raw[2] = {*named_args[0].get(), *named_args[1].get()};
  // Runs parallel to `raw`: the 2 goes to argument 2 (times) and "n" to argument 0 (a). Argument 1
  // is not given and takes its default, so the result is "n'|'" twice.
  DISPID named_ids[2] = {2, 0};
  DISPPARAMS dp{raw, named_ids, 2, 2};
  Variant result;
  ASSERT_EQ(d->Invoke(204, IID_NULL, 0, DISPATCH_METHOD, &dp, result.out(), nullptr, nullptr), S_OK);
  EXPECT_EQ(BstrToUtf8(result.get()->bstrVal), "n'|'n'|'");
}

TEST_F(ComHost, LateBoundFailuresHaveTheirCodes) {
  ComPtr<IDispatch> d = Disp();
  HRESULT hr;
  std::vector<Variant> args;
  Call(d.get(), "Join", DISPATCH_METHOD, {}, &hr);
  // With no argument at all the required first one makes the count wrong. Below, the count is
  // right but that place is marked as missing, which is a different failure.
  EXPECT_EQ(hr, DISP_E_BADPARAMCOUNT);
  args.push_back(Variant::Missing());
  Call(d.get(), "Join", DISPATCH_METHOD, std::move(args), &hr);
  EXPECT_EQ(hr, DISP_E_PARAMNOTOPTIONAL);
  args.clear();
  // Four arguments for a member that takes three.
  for (int i = 0; i < 4; ++i) args.push_back(Variant::Text("x"));
  Call(d.get(), "Join", DISPATCH_METHOD, std::move(args), &hr);
  EXPECT_EQ(hr, DISP_E_BADPARAMCOUNT);
  Call(d.get(), "NaoExiste", DISPATCH_METHOD, {}, &hr);
  EXPECT_EQ(hr, DISP_E_UNKNOWNNAME);
  Variant bad = Variant::Text("abc");
  VARIANT raw = *bad.get();
  // In a property put the new value is passed as a named argument with this reserved id.
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS dp{&raw, &put, 1, 1};
  // A value the call would not set itself, so the 0 checked below must have been written by
  // Invoke.
  UINT arg_err = 99;
  EXPECT_EQ(d->Invoke(202, IID_NULL, 0, DISPATCH_PROPERTYPUT, &dp, nullptr, nullptr, &arg_err), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(arg_err, 0u);
  // The unknown member is reported even though the argument block is null.
  EXPECT_EQ(d->Invoke(999, IID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr), DISP_E_MEMBERNOTFOUND);
}

// A member with one argument more than the dispatcher keeps in place gets
// each of them, positional (rgvarg holds the last first) or named in any
// order.
TEST_F(ComHost, NineArgumentsReachTheMemberEachInItsPlace) {
  ComPtr<IDispatch> d = Disp();
  // What the member makes of the nine values below: true shows as -1, the text "4.5" as a double
  // with six decimals, and the text "6" as a number.
  const std::string expected = "a|2|-1|4.500000|e|6|7|h|9";
  std::vector<Variant> in;
  in.push_back(Variant::Text("a"));
  in.push_back(Variant::Long(2));
  in.push_back(Variant::Bool(true));
  in.push_back(Variant::Text("4.5"));
  in.push_back(Variant::Text("e"));
  in.push_back(Variant::Text("6"));
  in.push_back(Variant::Long(7));
  in.push_back(Variant::Text("h"));
  in.push_back(Variant::Long(9));
  std::vector<VARIANT> raw;
  // Reversed, because the last argument comes first in rgvarg. The copies share their strings with
  // `in`, which stays the owner.
  for (auto it = in.rbegin(); it != in.rend(); ++it) raw.push_back(*it->get());
  DISPPARAMS positional{raw.data(), nullptr, 9, 0};
  Variant result;
  ASSERT_EQ(d->Invoke(211, IID_NULL, 0, DISPATCH_METHOD, &positional, result.out(), nullptr, nullptr), S_OK);
  EXPECT_EQ(BstrToUtf8(result.get()->bstrVal), expected);
  // Named, shuffled: the argument of DISPID k is the k-th.
  std::vector<VARIANT> named;
  std::vector<DISPID> ids;
  // No argument stands at the index of its own id in this order, so a dispatcher that ignored the
  // ids and went by index would produce another text.
  for (int k : {8, 0, 7, 1, 6, 2, 5, 3, 4}) {
    named.push_back(*in[static_cast<std::size_t>(k)].get());
    ids.push_back(k);
  }
  DISPPARAMS by_name{named.data(), ids.data(), 9, 9};
  ASSERT_EQ(d->Invoke(211, IID_NULL, 0, DISPATCH_METHOD, &by_name, result.out(), nullptr, nullptr), S_OK);
  EXPECT_EQ(BstrToUtf8(result.get()->bstrVal), expected);
  // Eight given, the ninth missing; and one too many.
  DISPPARAMS eight{raw.data() + 1, nullptr, 8, 0};
  // The array starts one element later, and as the last argument comes first, it is the ninth that
  // drops out.
  EXPECT_EQ(d->Invoke(211, IID_NULL, 0, DISPATCH_METHOD, &eight, result.out(), nullptr, nullptr), DISP_E_BADPARAMCOUNT);
  std::vector<VARIANT> ten(raw);
  // Added at the end of the reversed array, so the surplus value stands as the first argument; it
  // is another shared copy and is not freed.
  ten.push_back(*in[0].get());
  DISPPARAMS too_many{ten.data(), nullptr, 10, 0};
  EXPECT_EQ(d->Invoke(211, IID_NULL, 0, DISPATCH_METHOD, &too_many, result.out(), nullptr, nullptr),
            DISP_E_BADPARAMCOUNT);
}

// Names are looked up without allocating: a late-bound caller resolves them
// on every call.
TEST_F(ComHost, GetIDsOfNamesAllocatesNothing) {
  ComPtr<IDispatch> d = Disp();
  std::u16string join = u"JOIN", sep = u"Sep", times = u"times", name = u"name", value = u"Value", nada = u"Nada";
  LPOLESTR method[] = {join.data(), sep.data(), times.data()};
  LPOLESTR property[] = {name.data(), value.data()};
  LPOLESTR unknown[] = {nada.data()};
  // Reserved for the call before counting; the counted calls write into arrays of their own, so
  // the ids checked below cannot be left over from this one.
  DISPID ids[3] = {};
  ASSERT_EQ(d->GetIDsOfNames(IID_NULL, method, 3, 0, ids), S_OK);  // tables built before counting
  DISPID method_ids[3] = {}, property_ids[2] = {}, unknown_id = 0;
  HRESULT hr[3] = {};
  long allocations = 0;
  {
    // Counts this thread's calls of operator new until the end of the block, including those made
    // inside the server library. The results are stored and checked after the block, so that the
    // test's own assertions add nothing to the count.
    zel::test::CountingNew news;
    hr[0] = d->GetIDsOfNames(IID_NULL, method, 3, 0, method_ids);
    hr[1] = d->GetIDsOfNames(IID_NULL, property, 2, 0, property_ids);
    // The failing lookup is held to the same rule as the two that succeed.
    hr[2] = d->GetIDsOfNames(IID_NULL, unknown, 1, 0, &unknown_id);
    allocations = news.Count();
  }
  EXPECT_EQ(allocations, 0);
  EXPECT_EQ(hr[0], S_OK);
  EXPECT_EQ(method_ids[0], 204);
  EXPECT_EQ(method_ids[1], 1);
  EXPECT_EQ(method_ids[2], 2);
  EXPECT_EQ(hr[1], S_OK);
  // For a property too the first id is the member's, and the name of its value is argument 0.
  EXPECT_EQ(property_ids[0], 201);
  EXPECT_EQ(property_ids[1], 0);
  EXPECT_EQ(hr[2], DISP_E_UNKNOWNNAME);
}

// A call that fails leaves its result empty, whatever the caller had put
// there: the caller's value is neither kept nor freed.
TEST_F(ComHost, AFailingInvokeLeavesTheResultEmpty) {
  ComPtr<IDispatch> d = Disp();
  Variant text = Variant::Text("x");
  // All three variants share one string owned by `text`. Invoke only borrows its arguments, so
  // nothing else here may free it.
  VARIANT two[2] = {*text.get(), *text.get()};
  VARIANT word = *text.get();
  DISPPARAMS none{nullptr, nullptr, 0, 0}, pair{two, nullptr, 2, 0}, one{&word, nullptr, 1, 0};
  EXCEPINFO excep{};
  // Each row fails for a different reason. The last two make the same failing call: with an
  // EXCEPINFO to fill, Invoke answers DISP_E_EXCEPTION; without one it returns the member's own
  // code, E_UNEXPECTED.
  const struct Case {
    const char* what;
    DISPID id;
    const IID& iid;
    DISPPARAMS* dp;
    EXCEPINFO* excep;
    HRESULT hr;
  } cases[] = {
      {"unknown DISPID", 999, IID_NULL, &none, nullptr, DISP_E_MEMBERNOTFOUND},
      {"too many arguments", 201, IID_NULL, &pair, nullptr, DISP_E_BADPARAMCOUNT},
      {"too few arguments", 204, IID_NULL, &none, nullptr, DISP_E_BADPARAMCOUNT},
      {"argument of the wrong type", 208, IID_NULL, &one, nullptr, DISP_E_TYPEMISMATCH},
      {"another interface", 201, sample::ISample::kIid, &none, nullptr, DISP_E_UNKNOWNINTERFACE},
      {"the member fails", 205, IID_NULL, &one, &excep, DISP_E_EXCEPTION},
      {"the member fails, no EXCEPINFO", 205, IID_NULL, &one, nullptr, E_UNEXPECTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VARIANT result;
    VariantInit(&result);
    // A leftover value from the caller. If a failing path forgot to reset the result, it would
    // still read VT_I4 and 7.
    result.vt = VT_I4;
    result.lVal = 7;
    EXPECT_EQ(d->Invoke(c.id, c.iid, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET, c.dp, &result, c.excep, nullptr), c.hr);
    EXPECT_EQ(result.vt, VT_EMPTY);
    // Strings in a filled EXCEPINFO belong to the caller. For rows that fill none these are null,
    // which SysFreeString accepts.
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrHelpFile);
    // The structure is shared by the rows, so the freed pointers have to go before the next round
    // frees them again.
    excep = EXCEPINFO{};
    // Takes away an error record the failing member may have left on the thread, so it does not
    // reach the next row.
    TakeErrorInfo();
  }
}

// Calls a careless or hostile caller makes: each ends with a failure, never
// a crash, and a bad argument is named by its index in rgvarg.
TEST_F(ComHost, MalformedInvokeCallsFail) {
  ComPtr<IDispatch> d = Disp();
  Variant text = Variant::Text("x");
  VARIANT good = *text.get();
  DISPID put = DISPID_PROPERTYPUT;
  DISPID first = 0;
  VARIANT null_ref_bstr;
  VariantInit(&null_ref_bstr);
  null_ref_bstr.vt = VT_BYREF | VT_BSTR;
  VARIANT null_ref_variant;
  VariantInit(&null_ref_variant);
  null_ref_variant.vt = VT_BYREF | VT_VARIANT;
  VARIANT null_ref_dispatch;
  VariantInit(&null_ref_dispatch);
  null_ref_dispatch.vt = VT_BYREF | VT_DISPATCH;
  VARIANT null_ref_i4;
  VariantInit(&null_ref_i4);
  null_ref_i4.vt = VT_BYREF | VT_I4;
  VARIANT inner_null;  // a by-reference VARIANT pointing at a null reference
  VariantInit(&inner_null);
  inner_null.vt = VT_BYREF | VT_VARIANT;
  // The outer reference is valid and only the inner one is null, so one check before the first
  // step is not enough: the pointer has to be checked again after it is followed.
  inner_null.pvarVal = &null_ref_bstr;
  // rgvarg is reversed, so element 0 is Join's second argument and `good` its first.
  VARIANT two_last_null[2] = {null_ref_i4, good};  // Join("x", <null by-ref>)
  // The other way round: the bad reference is Join's first argument but stands at index 1, and 1
  // is what the call has to report.
  VARIANT two_first_null[2] = {good, null_ref_dispatch};

  struct Case {
    const char* what;
    DISPID id;
    WORD flags;
    DISPPARAMS dp;
    HRESULT hr;
    UINT arg_err;  // 99: not set
  };
  // `dp` lists the values, the named ids, the count of arguments and the count of named ones. Rows
  // whose counts do not fit their arrays get E_INVALIDARG and leave the argument index alone; rows
  // with a bad value get DISP_E_TYPEMISMATCH and its index in rgvarg, which is not the parameter's
  // number.
  const Case cases[] = {
      {"arguments counted, no array", 204, DISPATCH_METHOD, {nullptr, nullptr, 1, 0}, E_INVALIDARG, 99},
      {"named arguments counted, no array", 204, DISPATCH_METHOD, {&good, nullptr, 1, 1}, E_INVALIDARG, 99},
      {"more named than arguments", 204, DISPATCH_METHOD, {&good, &first, 0, 1}, E_INVALIDARG, 99},
      {"property put without the named array", 201, DISPATCH_PROPERTYPUT, {&good, nullptr, 1, 1}, E_INVALIDARG, 99},
      {"property put without any array", 201, DISPATCH_PROPERTYPUT, {nullptr, nullptr, 1, 1}, E_INVALIDARG, 99},
      {"null by-reference text", 204, DISPATCH_METHOD, {&null_ref_bstr, nullptr, 1, 0}, DISP_E_TYPEMISMATCH, 0},
      {"null by-reference VARIANT", 204, DISPATCH_METHOD, {&null_ref_variant, nullptr, 1, 0}, DISP_E_TYPEMISMATCH, 0},
      {"null by-reference IDispatch",
       204,
       DISPATCH_METHOD,
       {&null_ref_dispatch, nullptr, 1, 0},
       DISP_E_TYPEMISMATCH,
       0},
      {"VARIANT holding a null reference", 204, DISPATCH_METHOD, {&inner_null, nullptr, 1, 0}, DISP_E_TYPEMISMATCH, 0},
      {"null by-reference second argument",
       204,
       DISPATCH_METHOD,
       {two_last_null, nullptr, 2, 0},
       DISP_E_TYPEMISMATCH,
       0},
      {"null by-reference IDispatch first",
       204,
       DISPATCH_METHOD,
       {two_first_null, nullptr, 2, 0},
       DISP_E_TYPEMISMATCH,
       1},
      {"null by-reference IDispatch named",
       204,
       DISPATCH_METHOD,
       {&null_ref_dispatch, &first, 1, 1},
       DISP_E_TYPEMISMATCH,
       0},
      {"property put of a null reference",
       201,
       DISPATCH_PROPERTYPUT,
       {&null_ref_bstr, &put, 1, 1},
       DISP_E_TYPEMISMATCH,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A copy, because the table is const and Invoke takes a pointer to a modifiable DISPPARAMS.
    DISPPARAMS dp = c.dp;
    Variant result;
    UINT arg_err = 99;
    const HRESULT hr = d->Invoke(c.id, IID_NULL, 0, c.flags, &dp, result.out(), nullptr, &arg_err);
    EXPECT_EQ(hr, c.hr);
    EXPECT_TRUE(FAILED(hr));
    EXPECT_EQ(arg_err, c.arg_err);
    EXPECT_EQ(result.get()->vt, VT_EMPTY);
  }
  // A text property takes no object reference; a call for another
  // interface than the default one names none the object has.
  DISPPARAMS by_ref{&good, &put, 1, 1};
  // Value and named id are those of a valid put; the by-reference flag is what gets it refused.
  EXPECT_EQ(d->Invoke(201, IID_NULL, 0, DISPATCH_PROPERTYPUTREF, &by_ref, nullptr, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  Variant result;
  EXPECT_EQ(d->Invoke(201, sample::ISample::kIid, 0, DISPATCH_PROPERTYGET, &none, result.out(), nullptr, nullptr),
            DISP_E_UNKNOWNINTERFACE);
  std::u16string name = u"Name";
  LPOLESTR names[] = {name.data()};
  DISPID id = 0;
  EXPECT_EQ(d->GetIDsOfNames(sample::ISample::kIid, names, 1, 0, &id), DISP_E_UNKNOWNINTERFACE);
  // The name is untouched by the refused puts.
  HRESULT hr;
  // The object is new in this test, so an empty name means that no refused put got through in
  // part.
  EXPECT_EQ(Call(d.get(), "Name", DISPATCH_PROPERTYGET, {}, &hr), "");
  EXPECT_EQ(hr, S_OK);
}

// Follows one failure along both routes: as an error record beside the HRESULT for a vtable call,
// and inside EXCEPINFO for a call through IDispatch.
TEST_F(ComHost, FailuresCarryErrorInformation) {
  obj_ = Create();
  Bstr msg("Erro na venda: sessão inválida"), out;
  EXPECT_EQ(obj_->Fail(msg.get(), out.out()), E_UNEXPECTED);
  // The failing method must leave its out string null, so the caller has nothing to free.
  EXPECT_EQ(out.get(), nullptr);
  ComPtr<ISupportErrorInfo> sup;
  ASSERT_EQ(obj_.As(IID_ISupportErrorInfo, &sup), S_OK);
  EXPECT_EQ(sup->InterfaceSupportsErrorInfo(ISample::kIid), S_OK);
  // S_FALSE is a success code, so the exact value has to be compared; SUCCEEDED would not tell yes
  // from no.
  EXPECT_EQ(sup->InterfaceSupportsErrorInfo(IID_IPersist), S_FALSE);
  // Has to follow the failing call on the same thread, as error information is kept per thread.
  ErrorRecord r = TakeErrorInfo();
  ASSERT_TRUE(r.present);
  EXPECT_EQ(r.description, "Erro na venda: sessão inválida");
  EXPECT_EQ(r.source, kProgId);
  EXPECT_EQ(r.guid, ISample::kIid);
  // The code passed in comes back as the HRESULT itself, not turned into a general failure, and
  // the text still travels in the error record.
  EXPECT_EQ(obj_->FailWithCode(static_cast<LONG>(E_ACCESSDENIED)), E_ACCESSDENIED);
  EXPECT_EQ(TakeErrorInfo().description, "falhou com código");

  // Late bound: DISP_E_EXCEPTION with the information in EXCEPINFO.
  ComPtr<IDispatch> d;
  ASSERT_EQ(obj_.As(IID_IDispatch, &d), S_OK);
  EXCEPINFO ei{};
  HRESULT hr;
  std::vector<Variant> args;
  args.push_back(Variant::Text("tardia"));
  Call(d.get(), "fail", DISPATCH_METHOD, std::move(args), &hr, &ei);
  EXPECT_EQ(hr, DISP_E_EXCEPTION);
  // Invoke's own return says just that the member failed; the member's HRESULT is here.
  EXPECT_EQ(ei.scode, E_UNEXPECTED);
  EXPECT_EQ(BstrToUtf8(ei.bstrDescription), "tardia");
  EXPECT_EQ(BstrToUtf8(ei.bstrSource), kProgId);
  // The strings were handed over with the structure, and the caller frees them.
  SysFreeString(ei.bstrDescription);
  SysFreeString(ei.bstrSource);
  SysFreeString(ei.bstrHelpFile);
  // The information has moved into EXCEPINFO, so no second copy may wait on the thread for a
  // later, unrelated call.
  EXPECT_FALSE(TakeErrorInfo().present);
}

// Takes the events connection point through its whole life: no sink, one sink, a refused second
// one, disconnection, and a new connection with a new cookie.
TEST_F(ComHost, EventsPointTakesOneSinkWithCookiesFromOne) {
  obj_ = Create();
  ComPtr<IConnectionPointContainer> cpc;
  ASSERT_EQ(obj_.As(IID_IConnectionPointContainer, &cpc), S_OK);
  ComPtr<IConnectionPoint> cp;
  ASSERT_EQ(cpc->FindConnectionPoint(IID_ISampleEvents, cp.out()), S_OK);
  IID iid{};
  EXPECT_EQ(cp->GetConnectionInterface(&iid), S_OK);
  EXPECT_EQ(iid, IID_ISampleEvents);
  ComPtr<IConnectionPoint> none;
  EXPECT_EQ(cpc->FindConnectionPoint(IID_IDispatch, none.out()), CONNECT_E_NOCONNECTION);

  Bstr t("antes");
  EXPECT_EQ(obj_->Raise(t.get()), S_OK);  // nobody listening: dropped

  auto sink = ComPtr<Sink>::Attach(new Sink());
  DWORD cookie = 0;
  ASSERT_EQ(cp->Advise(sink.get(), &cookie), S_OK);
  EXPECT_EQ(cookie, 1u);
  auto second = ComPtr<Sink>::Attach(new Sink());
  DWORD c2 = 0;
  EXPECT_EQ(cp->Advise(second.get(), &c2), CONNECT_E_ADVISELIMIT);
  // A refused Advise must not leave something that looks like a valid cookie.
  EXPECT_EQ(c2, 0u);

  Bstr ev("olá");
  EXPECT_EQ(obj_->Raise(ev.get()), S_OK);
  // One Raise fires two events in this order: DISPID 1 with the text, then DISPID 2 with the text
  // and a number.
  EXPECT_EQ(sink->calls, (std::vector<std::string>{"1:olá;", "2:olá;3;"}));
  EXPECT_TRUE(second->calls.empty());

  ComPtr<IEnumConnections> en;
  ASSERT_EQ(cp->EnumConnections(en.out()), S_OK);
  CONNECTDATA cd[2];
  ULONG fetched = 0;
  // Two were asked for and one exists, so the answer is S_FALSE together with a count of 1;
  // `cd[1]` must not be used.
  EXPECT_EQ(en->Next(2, cd, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 1u);
  EXPECT_EQ(cd[0].dwCookie, 1u);
  // The sink pointer comes with a reference of its own that the caller has to release, or the sink
  // would outlive the test.
  cd[0].pUnk->Release();

  EXPECT_EQ(cp->Unadvise(7), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(cp->Unadvise(1), S_OK);
  EXPECT_EQ(cp->Unadvise(1), CONNECT_E_NOCONNECTION);
  // The place is free again, so the sink refused above is now accepted.
  ASSERT_EQ(cp->Advise(second.get(), &c2), S_OK);
  EXPECT_EQ(c2, 2u);  // never reused
  EXPECT_EQ(cp->Unadvise(2), S_OK);

  // A sink that does not answer the events interface is refused with the
  // failure of that query.
  auto deaf = ComPtr<Sink>::Attach(new Sink(false));
  EXPECT_EQ(cp->Advise(deaf.get(), &c2), E_NOINTERFACE);
}

TEST_F(ComHost, SinkFailuresNeverReachTheSource) {
  obj_ = Create();
  ComPtr<IConnectionPointContainer> cpc;
  ASSERT_EQ(obj_.As(IID_IConnectionPointContainer, &cpc), S_OK);
  ComPtr<IConnectionPoint> cp;
  ASSERT_EQ(cpc->FindConnectionPoint(IID_ISampleEvents, cp.out()), S_OK);
  auto failing = ComPtr<Sink>::Attach(new Sink(true, E_FAIL));
  DWORD cookie = 0;
  ASSERT_EQ(cp->Advise(failing.get(), &cookie), S_OK);
  Bstr ev("x");
  EXPECT_EQ(obj_->Raise(ev.get()), S_OK);
  // Both events arrived: the failure returned for the first does not stop the second.
  EXPECT_EQ(failing->calls.size(), 2u);
  EXPECT_EQ(cp->Unadvise(cookie), S_OK);
}

TEST_F(ComHost, SinkDisconnectingInsideItsHandlerIsNotFreedMidCall) {
  obj_ = Create();
  ComPtr<IConnectionPointContainer> cpc;
  ASSERT_EQ(obj_.As(IID_IConnectionPointContainer, &cpc), S_OK);
  ComPtr<IConnectionPoint> cp;
  ASSERT_EQ(cpc->FindConnectionPoint(IID_ISampleEvents, cp.out()), S_OK);
  bool destroyed = false;
  Sink* sink = new Sink();
  sink->destroyed_ = &destroyed;
  DWORD cookie = 0;
  ASSERT_EQ(cp->Advise(sink, &cookie), S_OK);
  // From here `sink` is a borrowed pointer, valid only as long as the connection point, or an
  // event under way, holds a reference.
  sink->Release();  // only the point holds it now
  IConnectionPoint* point = cp.get();
  // The handler is itself a member of the sink. If Unadvise freed the sink, the function still
  // running would be destroyed with it.
  sink->on_call = [&] {
    point->Unadvise(cookie);
    // Still alive: the event holds its own reference.
    EXPECT_FALSE(destroyed);
    // Writes to the sink after it is disconnected, which would touch freed memory without the
    // reference held for the event.
    sink->calls.push_back("after unadvise");
  };
  Bstr ev("y");
  EXPECT_EQ(obj_->Raise(ev.get()), S_OK);
  // That reference was the last, so the sink is gone when Raise returns, and `sink` must not be
  // used below.
  EXPECT_TRUE(destroyed);
}

TEST_F(ComHost, PropertyNotifyPointTakesManySinks) {
  obj_ = Create();
  ComPtr<IConnectionPointContainer> cpc;
  ASSERT_EQ(obj_.As(IID_IConnectionPointContainer, &cpc), S_OK);
  ComPtr<IConnectionPoint> cp;
  ASSERT_EQ(cpc->FindConnectionPoint(IID_IPropertyNotifySink, cp.out()), S_OK);
  // On the stack, so both have to be disconnected before the test ends.
  NotifySink a, b;
  DWORD ca = 0, cb = 0;
  ASSERT_EQ(cp->Advise(&a, &ca), S_OK);
  ASSERT_EQ(cp->Advise(&b, &cb), S_OK);
  EXPECT_EQ(cb, ca + 1);
  Bstr v("novo");
  obj_->put_Name(v.get());
  obj_->put_Count(3);
  // Each sink hears of both changes, in the order of the puts: 201 for the name and 202 for the
  // count.
  EXPECT_EQ(a.changed, (std::vector<DISPID>{201, 202}));
  EXPECT_EQ(b.changed, (std::vector<DISPID>{201, 202}));
  EXPECT_EQ(cp->Unadvise(ca), S_OK);
  EXPECT_EQ(cp->Unadvise(cb), S_OK);
  EXPECT_EQ(a.refs_, 1u);

  ComPtr<IEnumConnectionPoints> points;
  ASSERT_EQ(cpc->EnumConnectionPoints(points.out()), S_OK);
  IConnectionPoint* got[3] = {};
  ULONG n = 0;
  // Room for three and two points exist, hence S_FALSE. Each pointer returned carries a reference,
  // dropped in the loop below.
  EXPECT_EQ(points->Next(3, got, &n), S_FALSE);
  EXPECT_EQ(n, 2u);
  for (ULONG i = 0; i < n; ++i) got[i]->Release();
}

// Reads the class's type information first, then the interface as IDispatch callers see it, then
// the same interface as its vtable lays it out, and last makes a call through it.
TEST_F(ComHost, TypeInformationComesFromTheTable) {
  obj_ = Create();
  ComPtr<IProvideClassInfo> pci;
  ASSERT_EQ(obj_.As(IID_IProvideClassInfo, &pci), S_OK);
  ComPtr<ITypeInfo> cls;
  ASSERT_EQ(pci->GetClassInfo(cls.out()), S_OK);
  TYPEATTR* ta = nullptr;
  ASSERT_EQ(cls->GetTypeAttr(&ta), S_OK);
  EXPECT_EQ(ta->typekind, TKIND_COCLASS);
  EXPECT_EQ(ta->guid, CLSID_Sample);
  EXPECT_EQ(ta->cImplTypes, 2);
  // The attributes go back to the type information that handed them out, before the pointer is
  // used for the next one.
  cls->ReleaseTypeAttr(ta);
  // The events interface is the class's default source.
  INT flags = 0;
  // Of the two interfaces of the class, index 1 is the events interface, as the GUID below
  // confirms.
  ASSERT_EQ(cls->GetImplTypeFlags(1, &flags), S_OK);
  EXPECT_EQ(flags, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE);
  HREFTYPE ref = 0;
  ASSERT_EQ(cls->GetRefTypeOfImplType(1, &ref), S_OK);
  ComPtr<ITypeInfo> events;
  ASSERT_EQ(cls->GetRefTypeInfo(ref, events.out()), S_OK);
  ASSERT_EQ(events->GetTypeAttr(&ta), S_OK);
  EXPECT_EQ(ta->guid, IID_ISampleEvents);
  events->ReleaseTypeAttr(ta);

  ComPtr<ITypeInfo> ti;
  ASSERT_EQ(obj_->GetTypeInfo(0, 0, ti.out()), S_OK);
  ASSERT_EQ(ti->GetTypeAttr(&ta), S_OK);
  EXPECT_EQ(ta->cFuncs, 15);
  EXPECT_EQ(ta->wTypeFlags & TYPEFLAG_FDUAL, TYPEFLAG_FDUAL);
  ti->ReleaseTypeAttr(ta);
  FUNCDESC* fd = nullptr;
  // The dispatch view: Join returns its text and takes three arguments.
  ASSERT_EQ(ti->GetFuncDesc(6, &fd), S_OK);
  EXPECT_EQ(fd->funckind, FUNC_DISPATCH);
  EXPECT_EQ(fd->cParams, 3);
  EXPECT_EQ(fd->elemdescFunc.tdesc.vt, VT_BSTR);
  ti->ReleaseFuncDesc(fd);
  // The vtable view: an HRESULT, and the text through its pointer.
  HREFTYPE vtable_ref = 0;
  // Index -1 is the conventional way from one view of a dual interface to its other view.
  ASSERT_EQ(ti->GetRefTypeOfImplType(static_cast<UINT>(-1), &vtable_ref), S_OK);
  // Both views are needed further down, so the first is kept before `ti` is emptied and given the
  // second.
  ComPtr<ITypeInfo> dispatch_view = ti;
  ti.Reset();
  ASSERT_EQ(dispatch_view->GetRefTypeInfo(vtable_ref, ti.out()), S_OK);
  ASSERT_EQ(ti->GetFuncDesc(6, &fd), S_OK);  // Join
  EXPECT_EQ(fd->funckind, FUNC_PUREVIRTUAL);
  EXPECT_EQ(fd->elemdescFunc.tdesc.vt, VT_HRESULT);
  EXPECT_EQ(fd->memid, 204);
  EXPECT_EQ(fd->invkind, INVOKE_FUNC);
  // The slot counts the inherited methods: three of IUnknown and four of IDispatch come first, so
  // function 6 is in slot 13, at byte 104 with pointers of 8 bytes.
  EXPECT_EQ(fd->oVft, 13 * 8);
  // Join's three arguments and the out pointer for its result, which the dispatch view shows as
  // the return type.
  ASSERT_EQ(fd->cParams, 4);
  ASSERT_EQ(fd->lprgelemdescParam[3].tdesc.vt, VT_PTR);
  EXPECT_EQ(fd->lprgelemdescParam[3].tdesc.lptdesc->vt, VT_BSTR);
  EXPECT_EQ(fd->lprgelemdescParam[0].tdesc.vt, VT_BSTR);
  EXPECT_EQ(fd->lprgelemdescParam[1].paramdesc.wParamFlags, PARAMFLAG_FIN | PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT);
  EXPECT_EQ(BstrToUtf8(fd->lprgelemdescParam[1].paramdesc.pparamdescex->varDefaultValue.bstrVal), "'|'");
  EXPECT_EQ(fd->lprgelemdescParam[2].paramdesc.pparamdescex->varDefaultValue.lVal, 1);
  EXPECT_EQ(fd->lprgelemdescParam[3].paramdesc.wParamFlags, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL);
  ti->ReleaseFuncDesc(fd);
  // The vtable view names the [out, retval] argument too; the dispatch view
  // has no such argument.
  BSTR names[6] = {};
  UINT count = 0;
  ASSERT_EQ(ti->GetNames(204, names, 6, &count), S_OK);
  // The member's name and its four arguments. The dispatch view below gives 4, as it leaves out
  // the result.
  ASSERT_EQ(count, 5u);
  EXPECT_EQ(BstrToUtf8(names[0]), "Join");
  EXPECT_EQ(BstrToUtf8(names[3]), "times");
  EXPECT_EQ(BstrToUtf8(names[4]), "aResult");
  for (UINT i = 0; i < count; ++i) SysFreeString(names[i]);
  ASSERT_EQ(dispatch_view->GetNames(204, names, 6, &count), S_OK);
  EXPECT_EQ(count, 4u);
  for (UINT i = 0; i < count; ++i) SysFreeString(names[i]);

  // Invoke through the type information reaches the same vtable entry.
  Variant arg = Variant::Text("t");
  VARIANT raw = *arg.get();
  DISPPARAMS dp{&raw, nullptr, 1, 0};
  Variant result;
  // The call goes through the vtable, so it needs a pointer to the very interface that the type
  // information describes.
  ASSERT_EQ(ti->Invoke(static_cast<ISample*>(obj_.get()), 204, DISPATCH_METHOD, &dp, result.out(), nullptr, nullptr),
            S_OK);
  EXPECT_EQ(BstrToUtf8(result.get()->bstrVal), "t'|'");
}

// Inheritance as a type library describes it: both views of the dual
// interface and the events interface derive from IDispatch, which derives
// from IUnknown; a binder walking the bases finds their methods and slots.
TEST_F(ComHost, EveryInterfaceDerivesFromIDispatchAndIUnknown) {
  obj_ = Create();
  ComPtr<ITypeInfo> dispatch_view, vtable_view, events, cls;
  ASSERT_EQ(obj_->GetTypeInfo(0, 0, dispatch_view.out()), S_OK);
  HREFTYPE ref = 0;
  ASSERT_EQ(dispatch_view->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref), S_OK);
  ASSERT_EQ(dispatch_view->GetRefTypeInfo(ref, vtable_view.out()), S_OK);
  ComPtr<IProvideClassInfo> pci;
  ASSERT_EQ(obj_.As(IID_IProvideClassInfo, &pci), S_OK);
  ASSERT_EQ(pci->GetClassInfo(cls.out()), S_OK);
  ASSERT_EQ(cls->GetRefTypeOfImplType(1, &ref), S_OK);
  ASSERT_EQ(cls->GetRefTypeInfo(ref, events.out()), S_OK);
  // For each view the chain of bases is walked to its end, and the methods found on the way are
  // collected with their offsets.
  for (ITypeInfo* view : {dispatch_view.get(), vtable_view.get(), events.get()}) {
    std::vector<GUID> chain;
    std::map<std::string, SHORT> slots;  // inherited method -> vtable offset
    ComPtr<ITypeInfo> at(view);
    // The expected chain has three links and ends at the interface without a base; the limit stops
    // the walk if the bases ever formed a circle.
    for (int depth = 0; depth < 4; ++depth) {
      TYPEATTR* ta = nullptr;
      ASSERT_EQ(at->GetTypeAttr(&ta), S_OK);
      chain.push_back(ta->guid);
      // Copied out, since the attributes must not be read once they are released.
      const WORD bases = ta->cImplTypes, funcs = ta->cFuncs;
      // The first link is the view itself, whose own methods are not wanted; from the second on
      // they are inherited ones.
      const bool base = chain.size() > 1;
      if (base) {
        EXPECT_EQ(ta->typekind, TKIND_INTERFACE);
      }
      at->ReleaseTypeAttr(ta);
      for (UINT i = 0; base && i < funcs; ++i) {
        FUNCDESC* fd = nullptr;
        ASSERT_EQ(at->GetFuncDesc(i, &fd), S_OK);
        BSTR names[10] = {};
        UINT count = 0;
        ASSERT_EQ(at->GetNames(fd->memid, names, 10, &count), S_OK);
        ASSERT_GE(count, 1u);
        // One name for the method and one for each of its parameters. Invoke, the longest, has
        // eight parameters and so nine names, which fit into the ten places.
        EXPECT_EQ(count, static_cast<UINT>(fd->cParams) + 1) << BstrToUtf8(names[0]);
        slots[BstrToUtf8(names[0])] = fd->oVft;
        for (UINT k = 0; k < count; ++k) SysFreeString(names[k]);
        at->ReleaseFuncDesc(fd);
      }
      if (bases == 0) break;
      ASSERT_EQ(bases, 1);
      ASSERT_EQ(at->GetRefTypeOfImplType(0, &ref), S_OK);
      ComPtr<ITypeInfo> next;
      ASSERT_EQ(at->GetRefTypeInfo(ref, next.out()), S_OK);
      // Only now may `at` let go of the derived interface: `next` had to be fetched from it first.
      at = next;
    }
    ASSERT_EQ(chain.size(), 3u);
    EXPECT_EQ(chain[1], IID_IDispatch);
    EXPECT_EQ(chain[2], IID_IUnknown);
    // Seven slots in vtable order, 8 bytes apart, from QueryInterface at 0 to Invoke at 48.
    const std::map<std::string, SHORT> expected{
        {"QueryInterface", 0}, {"AddRef", 8},         {"Release", 16}, {"GetTypeInfoCount", 24},
        {"GetTypeInfo", 32},   {"GetIDsOfNames", 40}, {"Invoke", 48},
    };
    EXPECT_EQ(slots, expected);
  }
}

// Releases what keeps the library loaded piece by piece, and after each step compares the
// library's own answer with whether it is still in the process.
TEST_F(ComHost, LibraryStaysWhileObjectsOrLocksLive) {
  using CountFn = long (*)();
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(CoGetClassObject(CLSID_Sample, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory.out_void()), S_OK);
  void* h = dlopen(ZEL_SAMPLE_SERVER, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(h, nullptr);
  auto live = reinterpret_cast<CountFn>(dlsym(h, "SampleLiveObjects"));
  auto can_unload = reinterpret_cast<DllCanUnloadNowFn>(dlsym(h, "DllCanUnloadNow"));
  // Gives back just the reference of this dlopen, so the test does not keep the library loaded
  // itself. The two function pointers stay valid while the library remains loaded and are not
  // called after the final unload.
  dlclose(h);
  ASSERT_TRUE(live && can_unload);

  ComPtr<ISample> obj;
  ASSERT_EQ(factory->CreateInstance(nullptr, ISample::kIid, obj.out_void()), S_OK);
  ComPtr<ISample> child;
  ASSERT_EQ(obj->NewChild(child.out()), S_OK);
  ComPtr<ITypeInfo> ti;
  ASSERT_EQ(obj->GetTypeInfo(0, 0, ti.out()), S_OK);
  EXPECT_EQ(live(), 4);  // factory, two objects, type information
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  factory.Reset();
  obj.Reset();
  child.Reset();
  // The factory and both objects are released, but there are still two reasons to stay: the lock
  // and the type information.
  EXPECT_EQ(can_unload(), S_FALSE);
  CoFreeUnusedLibrariesEx(0, 0);
  EXPECT_TRUE(ServerLoaded());  // the type information is still out
  ti.Reset();
  EXPECT_EQ(live(), 0);
  EXPECT_EQ(can_unload(), S_FALSE);  // locked
  CoFreeUnusedLibrariesEx(0, 0);
  EXPECT_TRUE(ServerLoaded());
  // The lock belongs to the library and not to the factory that set it, so a new factory can take
  // it off.
  ASSERT_EQ(CoGetClassObject(CLSID_Sample, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory.out_void()), S_OK);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  factory.Reset();
  EXPECT_EQ(can_unload(), S_OK);
  CoFreeUnusedLibrariesEx(0, 0);
  EXPECT_FALSE(ServerLoaded());
}

// An unused library is closed only after it has stayed unused for the delay:
// a thread may still be running the end of a Release in it.
TEST_F(ComHost, UnusedLibraryClosesOnlyAfterStayingUnusedForTheDelay) {
  constexpr DWORD kDelay = 100;
  // Some margin over the delay, so that a sleep clearly outlasts it.
  const auto past_delay = std::chrono::milliseconds(kDelay + 50);
  // Loads the library and leaves it unused at once.
  Create().Reset();
  CoFreeUnusedLibraries();
  EXPECT_TRUE(ServerLoaded());  // the default delay has not passed
  CoFreeUnusedLibrariesEx(kDelay, 0);
  EXPECT_TRUE(ServerLoaded());
  std::this_thread::sleep_for(past_delay);

  // Used in between: the wait starts again.
  {
    ComPtr<IClassFactory> factory;
    // Taken and released within the block. Although the delay has passed since the library was
    // first found unused, this use must make the next call keep it.
    ASSERT_EQ(CoGetClassObject(CLSID_Sample, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory.out_void()),
              S_OK);
  }
  CoFreeUnusedLibrariesEx(kDelay, 0);
  EXPECT_TRUE(ServerLoaded());
  std::this_thread::sleep_for(past_delay);

  // Busy at one call (a factory taken straight from the library): the wait
  // starts again at the next call that finds it unused.
  ComPtr<IClassFactory> factory;
  {
    void* h = dlopen(ZEL_SAMPLE_SERVER, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(h, nullptr);
    // Calls the library's entry point directly, so the runtime does not learn of the use through
    // CoGetClassObject and can find out only by asking whether the library can be unloaded.
    auto get = reinterpret_cast<DllGetClassObjectFn>(dlsym(h, "DllGetClassObject"));
    ASSERT_NE(get, nullptr);
    ASSERT_EQ(get(CLSID_Sample, IID_IClassFactory, factory.out_void()), S_OK);
    dlclose(h);
  }
  // More than the delay has passed again, but the factory is alive, so the library is busy and
  // stays.
  CoFreeUnusedLibrariesEx(kDelay, 0);
  EXPECT_TRUE(ServerLoaded());
  factory.Reset();
  // The first call that finds the library unused again: it starts a new wait instead of counting
  // from the earlier one.
  CoFreeUnusedLibrariesEx(kDelay, 0);
  EXPECT_TRUE(ServerLoaded());

  // Unused past the delay: closed.
  std::this_thread::sleep_for(past_delay);
  CoFreeUnusedLibrariesEx(kDelay, 0);
  EXPECT_FALSE(ServerLoaded());
}

}  // namespace
}  // namespace sample

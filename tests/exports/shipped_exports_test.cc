// The shipped libraries build with hidden visibility: their dynamic symbol
// tables hold their public API only, never a test seam or an internal
// namespace.
#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "com/shipped_exports.h"

namespace {

std::string Demangled(const std::string& name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> d(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), std::free);
  return status == 0 && d ? std::string(d.get()) : name;
}

// A name belongs to an internal namespace of ours when the entity itself (not
// only a parameter type) lies in one. The standard library's own
// (std::__detail) comes with the templates it instantiates for us.
bool Interno(const std::string& demangled) {
  if (demangled.find("(anonymous namespace)") != std::string::npos) return true;
  std::string entidade = demangled.substr(0, demangled.find('('));
  for (std::size_t p; (p = entidade.find("std::__detail::")) != std::string::npos;) entidade.erase(p, 15);
  return entidade.find("detail::") != std::string::npos;
}

struct Biblioteca {
  const char* nome;
  const char* arquivo;
  const char* publico;  // a name of its public API
  const char* interno;  // a name defined inside that stays hidden, or null
};
// The library's name in the test's name.
void PrintTo(const Biblioteca& b, std::ostream* os) { *os << b.nome; }

const Biblioteca kBibliotecas[] = {
    {"zelCFeSat_b12", ZEL_LIB_CFESAT, "zel::TzelCFeSat::TzelCFeSat()", "zel::NovoImpressor()"},
    {"zelGov_b6", ZEL_LIB_GOV, "zel::gov::TThreadedTimer::TThreadedTimer()",
     "zel::gov::TThreadedTimer::TEST_TickPending() const"},
    {"zelGov16_b6", ZEL_LIB_GOV16, "zel::CreateGovX()", "zel::TEST_FactoryLockWaiters()"},
    // Its internals all sit in unnamed namespaces; what must leave it is the
    // type of the failures servers throw and it catches.
    {"zelcom", ZEL_LIB_COM, "typeinfo for zel::com::EOleSysError", nullptr},
#ifdef ZEL_LIB_GOV_FORMS
    // Nothing of its own inside: Qt's inlines stay there.
    {"zelGov_b6_forms", ZEL_LIB_GOV_FORMS, "typeinfo for zel::gov::TfrmShowValidation",
     "QArrayDataPointer<char16_t>::~QArrayDataPointer()"},
#endif
    {"zelplatform", ZEL_LIB_PLATFORM, "typeinfo for zel::Exception", "zel::Exception::what() const"},
    {"zelxml", ZEL_LIB_XML, "typeinfo for zel::xml::ParseError", "zel::EOleException::ClassName() const"},
    {"zelhttp", ZEL_LIB_HTTP, "zel::http::GlobalInit()",
     "zel::http::Session::Impl::HandleFor(zel::http::Request const&)"},
    {"zelini", ZEL_LIB_INI, "typeinfo for zel::secret::ESecretError",
     "zel::ini::TIniFile::Impl::Refresh(std::__cxx11::basic_string<char, std::char_traits<char>, "
     "std::allocator<char> > const&)"},
    {"zeldataset", ZEL_LIB_DATASET, "zel::data::TDataSet::Append()",
     "zel::data::detail::ParseFilter(std::basic_string_view<char, std::char_traits<char> >)"},
    {"zelreport", ZEL_LIB_REPORT, "zel::report::Export(zel::report::Job const&)",
     "zel::report::detail::EncodeQr(QString const&)"},
    {"zelgovx", ZEL_LIB_GOVX, "zel::govx::NewUtils()",
     "zel::govx::detail::Wipe(std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >&)"},
};

class ShippedExports : public testing::TestWithParam<Biblioteca> {};

TEST_P(ShippedExports, OnlyThePublicApiLeavesTheLibrary) {
  const Biblioteca& b = GetParam();
  const std::set<std::string> nomes = zel::test::ExportedNames(b.arquivo);
  ASSERT_FALSE(nomes.empty()) << b.arquivo;
  std::set<std::string> legiveis;
  for (const std::string& n : nomes) {
    const std::string d = Demangled(n);
    legiveis.insert(d);
    EXPECT_EQ(d.find("TEST_"), std::string::npos) << "test seam exported: " << d;
    EXPECT_FALSE(Interno(d)) << "internal name exported: " << d;
  }
  EXPECT_EQ(legiveis.count(b.publico), 1u) << b.publico;
  if (b.interno) {
    EXPECT_EQ(legiveis.count(b.interno), 0u) << b.interno;
  }
}

INSTANTIATE_TEST_SUITE_P(Shipped, ShippedExports, testing::ValuesIn(kBibliotecas));

// The hooks of the durable writes belong to the test programs.
TEST(ShippedExportsCheck, WriteHooksStayOutOfThePlatformLibrary) {
  for (const std::string& n : zel::test::ExportedNames(ZEL_LIB_PLATFORM)) {
    const std::string d = Demangled(n);
    EXPECT_EQ(d.find("SetWriteObserver"), std::string::npos) << d;
    EXPECT_EQ(d.find("SetNamedTempOnly"), std::string::npos) << d;
  }
}

TEST(ShippedExportsCheck, TellsInternalNamesFromPublicOnes) {
  EXPECT_TRUE(Interno("zel::detail::Tabela()"));
  EXPECT_TRUE(Interno("zel::(anonymous namespace)::Lower(std::string)"));
  EXPECT_TRUE(Interno("typeinfo for zel::detail::OperacaoSat"));
  EXPECT_FALSE(Interno("zel::TzelCFeSat::Executar(zel::detail::OperacaoSat const&)"));
  EXPECT_FALSE(Interno("zel::TzelCFeSat::TzelCFeSat()"));
  EXPECT_FALSE(Interno("std::__detail::_Map_base<std::string, zel::TCampo*>::operator[](std::string const&)"));
}

}  // namespace

# Certificate store and SignAC signer of zelGovX (OpenSSL 3, PKCS#11 tokens
# through libp11).
pkg_check_modules(LIBP11 REQUIRED IMPORTED_TARGET libp11)
target_sources(zelgovx PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/src/signer.cc
  ${CMAKE_CURRENT_LIST_DIR}/src/signer_store.cc
  ${CMAKE_CURRENT_LIST_DIR}/src/signer_pkcs11.cc
  ${CMAKE_CURRENT_LIST_DIR}/src/certstore.cc
)
target_link_libraries(zelgovx PRIVATE PkgConfig::LIBP11 OpenSSL::Crypto)

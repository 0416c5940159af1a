# SMTP sender of zelGovX (libcurl SMTP and MIME).
find_package(CURL REQUIRED)
target_sources(zelgovx PRIVATE ${CMAKE_CURRENT_LIST_DIR}/src/mail.cc)
target_link_libraries(zelgovx PRIVATE CURL::libcurl)

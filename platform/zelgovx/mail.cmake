# SMTP sender of zelGovX (over the transport library's SMTP).
target_sources(zelgovx PRIVATE ${CMAKE_CURRENT_LIST_DIR}/src/mail.cc)
target_link_libraries(zelgovx PRIVATE zelhttp)

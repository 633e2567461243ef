# SQLCipher 4.5.5 from the pinned npm amalgamation, linked against the system OpenSSL.
# A separate target so that its (slow) compile is not repeated when unchanged.
set(SQLCIPHER_SRC_DIR ${CMAKE_SOURCE_DIR}/third_party/sqlcipher/node_modules/@commapp/sqlcipher-amalgamation/src)
if(NOT EXISTS ${SQLCIPHER_SRC_DIR}/sqlite3.c)
  message(FATAL_ERROR "SQLCipher amalgamation missing: run scripts/setup.sh (npm ci in third_party/sqlcipher)")
endif()
add_library(sqlcipher STATIC ${SQLCIPHER_SRC_DIR}/sqlite3.c)
target_include_directories(sqlcipher SYSTEM PUBLIC ${SQLCIPHER_SRC_DIR})
target_compile_definitions(sqlcipher
  PRIVATE SQLITE_THREADSAFE=1 SQLITE_DEFAULT_FOREIGN_KEYS=0 SQLITE_OMIT_LOAD_EXTENSION
          SQLITE_DQS=0 SQLITE_ENABLE_COLUMN_METADATA
  PUBLIC SQLITE_HAS_CODEC SQLCIPHER_CRYPTO_OPENSSL SQLITE_TEMP_STORE=2)
target_compile_options(sqlcipher PRIVATE -O2 -w)
set_target_properties(sqlcipher PROPERTIES C_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
target_link_libraries(sqlcipher PUBLIC OpenSSL::Crypto Threads::Threads ${CMAKE_DL_LIBS} m)

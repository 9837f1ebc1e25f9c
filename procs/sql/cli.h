// The database call level interface as the SQL processors see it: a table of the ODBC 3
// functions they use. proc227 fills it by name from a driver manager loaded at start; proc127
// takes it from the ordinal table of its call level library. Nothing above this table knows
// which of the two filled it. SQLGetData comes last, so the ordinals before it stay as they were:
// it reads the rest of a fetched value longer than its column's buffer.
#pragma once
#include <sql.h>
#include <sqlext.h>

namespace sqlp {

#define SQLP_CLI_FUNCTIONS(X)                                                                                          \
  X(SQLAllocHandle, (SQLSMALLINT, SQLHANDLE, SQLHANDLE*))                                                              \
  X(SQLBindCol, (SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*))                                    \
  X(SQLBindParameter, (SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLULEN, SQLSMALLINT,            \
                       SQLPOINTER, SQLLEN, SQLLEN*))                                                                   \
  X(SQLCloseCursor, (SQLHSTMT))                                                                                        \
  X(SQLDataSources, (SQLHENV, SQLUSMALLINT, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*)) \
  X(SQLDescribeCol,                                                                                                    \
    (SQLHSTMT, SQLUSMALLINT, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*, SQLSMALLINT*, SQLULEN*, SQLSMALLINT*, SQLSMALLINT*)) \
  X(SQLDescribeParam, (SQLHSTMT, SQLUSMALLINT, SQLSMALLINT*, SQLULEN*, SQLSMALLINT*, SQLSMALLINT*))                    \
  X(SQLDisconnect, (SQLHDBC))                                                                                          \
  X(SQLDriverConnect, (SQLHDBC, SQLHWND, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*, SQLUSMALLINT))    \
  X(SQLDrivers, (SQLHENV, SQLUSMALLINT, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*))     \
  X(SQLEndTran, (SQLSMALLINT, SQLHANDLE, SQLSMALLINT))                                                                 \
  X(SQLExecDirect, (SQLHSTMT, SQLCHAR*, SQLINTEGER))                                                                   \
  X(SQLExecute, (SQLHSTMT))                                                                                            \
  X(SQLFetch, (SQLHSTMT))                                                                                              \
  X(SQLFreeHandle, (SQLSMALLINT, SQLHANDLE))                                                                           \
  X(SQLGetDiagRec, (SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLCHAR*, SQLINTEGER*, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*))  \
  X(SQLGetTypeInfo, (SQLHSTMT, SQLSMALLINT))                                                                           \
  X(SQLMoreResults, (SQLHSTMT))                                                                                        \
  X(SQLNumResultCols, (SQLHSTMT, SQLSMALLINT*))                                                                        \
  X(SQLPrepare, (SQLHSTMT, SQLCHAR*, SQLINTEGER))                                                                      \
  X(SQLRowCount, (SQLHSTMT, SQLLEN*))                                                                                  \
  X(SQLSetConnectAttr, (SQLHDBC, SQLINTEGER, SQLPOINTER, SQLINTEGER))                                                  \
  X(SQLSetCursorName, (SQLHSTMT, SQLCHAR*, SQLSMALLINT))                                                               \
  X(SQLSetEnvAttr, (SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER))                                                      \
  X(SQLSetStmtAttr, (SQLHSTMT, SQLINTEGER, SQLPOINTER, SQLINTEGER))                                                    \
  X(SQLTables, (SQLHSTMT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT)) \
  X(SQLGetData, (SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*))

struct Cli {
#define SQLP_MEMBER(name, args) SQLRETURN(SQL_API* name) args;
  SQLP_CLI_FUNCTIONS(SQLP_MEMBER)
#undef SQLP_MEMBER
};

// The ordinal order of the call level library's table (proc127): the order of the list above.
enum CliOrdinal {
#define SQLP_ORD(name, args) ORD_##name,
  SQLP_CLI_FUNCTIONS(SQLP_ORD)
#undef SQLP_ORD
      ORD_COUNT
};

// The table the processor works with; filled once at start, read-only afterwards.
extern Cli cli;

}  // namespace sqlp

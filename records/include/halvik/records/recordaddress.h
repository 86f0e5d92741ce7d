#pragma once

#include <string>
#include <utility>
#include <vector>

namespace halvik::records {

/// Where a record is: a SQLite file, or a PostgreSQL database
/// postgresql://USER@HOST[:PORT]/DBNAME[?PARAMETER=VALUE&...].
struct RecordAddress
{
    enum class Kind
    {
        SQLite,
        PostgreSQL
    };

    Kind kind = Kind::SQLite;
    /// SQLite: the file, absolute and cleaned.
    std::string file;
    std::string user;
    std::string host;
    int port = 5432;
    std::string database;
    /// libpq connection parameters passed on as they were given (sslmode, connect_timeout, ...).
    std::vector<std::pair<std::string, std::string>> parameters;

    /// The same record always gives the same text: the file, or the PostgreSQL address with its
    /// parameters sorted. Keys the local spool.
    std::string canonical() const;
    /// "SQLite FILE" or "PostgreSQL USER@HOST:PORT/DBNAME".
    std::string description() const;
};

/// Reads a record address. The scheme is read in any case; "postgresql:" or "postgres:" must be
/// followed by "//"; any other scheme, a password in the address, a parameter libpq does not
/// know or a value it could not be given is refused. False with the reason, which never repeats
/// a PostgreSQL address's text (it may hold a password).
bool parseRecordAddress(const std::string& text, RecordAddress& address, std::string* error);

} // namespace halvik::records

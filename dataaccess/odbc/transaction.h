#pragma once
// The transaction type: manual commit on the connection from construction,
// commit() commits, and the destructor rolls back whatever was not
// committed. When a transaction ends the connection stays in manual commit,
// with nothing uncommitted: switching costs a round trip each way, and
// parameter arrays come one after another. The next statement outside a
// transaction switches autocommit back on (CommitMode::restoreAutocommit,
// called by freeConnection).

#include "dataaccess/odbc/handles.h"

namespace tabrino::da::odbc {

struct Link;

// Whether a transaction left the connection in manual commit.
class CommitMode {
public:
    // Autocommit on again if a transaction left it off, committing first
    // whatever is pending; DatabaseError (for the statement that asked)
    // when the driver refuses.
    void restoreAutocommit(SQLHDBC dbc, DriverFamily family);
    bool manual() const noexcept { return manual_; }

private:
    friend class Transaction;
    bool manual_ = false;
};

// Only statements run on the connection's handles directly belong to it:
// anything that goes through freeConnection switches autocommit on, which
// ends the transaction.
class Transaction {
public:
    // Manual commit on, unless an earlier transaction left it on;
    // DatabaseError when the driver refuses (no transaction then).
    explicit Transaction(Link& link);
    ~Transaction() noexcept;  // rolls back unless committed
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // DatabaseError when the driver refuses; the destructor then rolls back.
    void commit();

private:
    SQLHDBC dbc_;
    DriverFamily family_;
    bool committed_ = false;
};

}  // namespace tabrino::da::odbc

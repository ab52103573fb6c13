/*
 * Stores a tree of keys and their values in two SQLite tables and does each key or value operation
 * as one transaction. Open connects to the file and, if it is writable, sets up the journal, the
 * schema and the first keys. After that an operation takes the hive's mutex, begins a read or
 * write transaction, confirms that the key id still exists, and only then reads or changes rows.
 * Changes take effect through CommitOrFail at the end, so an early return with an error leaves
 * them uncommitted. Names are looked up by their upper-cased form.
 */
#include "platform/win32/registry_hive.h"

#include "platform/base/upcase.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/registry_sqlite.h"

#include <unistd.h>

namespace zv::win32 {

namespace {

// Another process's transaction is waited for in 1 ms steps (SQLite's own handler sleeps up to 100 ms at
// a time, which starves writers under contention), for at most about 10 s.
constexpr int kBusyRetries = 10000;

int WaitForLock(void*, int attempts) {
  if (attempts >= kBusyRetries) return 0;
  usleep(1000);
  return 1;
}

// reg_keys links each key to its parent by id, and UNIQUE(parent, fold) bars two siblings whose
// names differ only in case. AUTOINCREMENT keeps SQLite from giving a deleted key's id to a new
// one, which a stale handle would otherwise reach. No foreign key ties the tables together, so
// DeleteKey removes a key's values itself.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS reg_keys("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " parent INTEGER NOT NULL,"
    " name BLOB NOT NULL,"
    " fold BLOB NOT NULL,"
    " UNIQUE(parent, fold));"
    "CREATE TABLE IF NOT EXISTS reg_values("
    " key INTEGER NOT NULL,"
    " name BLOB NOT NULL,"
    " fold BLOB NOT NULL,"
    " type INTEGER NOT NULL,"
    " data BLOB NOT NULL,"
    " PRIMARY KEY(key, fold)) WITHOUT ROWID;";

// Callers come here only when something went wrong, so a code that maps to ERROR_SUCCESS must
// still come back as an error.
DWORD Fail(int rc) {
  const DWORD error = Win32ErrorFromSqlite(rc);
  return error == ERROR_SUCCESS ? ERROR_REGISTRY_IO_FAILED : error;
}

// Finds a child key by name; ERROR_FILE_NOT_FOUND when there is none.
DWORD FindChild(sqlite3* db, RegistryKeyId parent, std::u16string_view name, RegistryKeyId* child) {
  RegistryStatement find(db, "SELECT id FROM reg_keys WHERE parent = ?1 AND fold = ?2");
  const std::u16string fold = Upcase(name);
  const int rc = find.Bind(parent).Bind(fold).Step();
  if (rc == SQLITE_ROW) {
    *child = find.Int(0);
    return ERROR_SUCCESS;
  }
  return rc == SQLITE_DONE ? ERROR_FILE_NOT_FOUND : Fail(rc);
}

// The name must be new under this parent: a duplicate breaks UNIQUE(parent, fold) and fails.
// Callers hold a write transaction, so no other process can add it in between.
DWORD InsertChild(sqlite3* db, RegistryKeyId parent, std::u16string_view name, RegistryKeyId* child) {
  RegistryStatement insert(db, "INSERT INTO reg_keys(parent, name, fold) VALUES(?1, ?2, ?3)");
  const std::u16string fold = Upcase(name);
  const int rc = insert.Bind(parent).Bind(name).Bind(fold).Step();
  if (rc != SQLITE_DONE) return Fail(rc);
  *child = sqlite3_last_insert_rowid(db);
  return ERROR_SUCCESS;
}

// Tells a key that was deleted, perhaps by another process, from a plain lookup miss:
// ERROR_KEY_DELETED here against the ERROR_FILE_NOT_FOUND of FindChild.
DWORD KeyExists(sqlite3* db, RegistryKeyId key) {
  RegistryStatement find(db, "SELECT 1 FROM reg_keys WHERE id = ?1");
  const int rc = find.Bind(key).Step();
  if (rc == SQLITE_ROW) return ERROR_SUCCESS;
  return rc == SQLITE_DONE ? ERROR_KEY_DELETED : Fail(rc);
}

// Follows the path one name at a time from base, so three names take three lookups and an empty
// path gives base itself. *key is written only on success. The caller's transaction must span the
// walk, or a key could vanish between two steps.
DWORD Walk(sqlite3* db, RegistryKeyId base, const RegistryKeyPath& path, RegistryKeyId* key) {
  DWORD error = KeyExists(db, base);
  RegistryKeyId current = base;
  for (size_t i = 0; error == ERROR_SUCCESS && i < path.size(); ++i) error = FindChild(db, current, path[i], &current);
  if (error == ERROR_SUCCESS) *key = current;
  return error;
}

DWORD CommitOrFail(RegistryTransaction& transaction) {
  const int rc = transaction.Commit();
  return rc == SQLITE_OK ? ERROR_SUCCESS : Fail(rc);
}

}  // namespace

std::shared_ptr<RegistryHive> RegistryHive::Open(const std::string& path, bool writable,
                                                 std::initializer_list<std::u16string_view> topKeys, DWORD* error) {
  sqlite3* db = nullptr;
  // No CREATE flag: the caller makes the file, with the owner and mode the hive needs.
  const int flags = (writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOMUTEX |
                    SQLITE_OPEN_NOFOLLOW;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_close(db);
    *error = Fail(rc);
    return nullptr;
  }
  // The hive owns db from here on, so a failed Initialize closes the connection when the hive is
  // destroyed. SQLITE_OPEN_NOMUTEX leaves locking to m_mutex.
  std::shared_ptr<RegistryHive> hive(new RegistryHive(db, writable));
  *error = hive->Initialize(topKeys);
  if (*error != ERROR_SUCCESS) return nullptr;
  return hive;
}

RegistryHive::RegistryHive(sqlite3* db, bool writable) : m_db(db), m_writable(writable), m_pid(getpid()) {}

RegistryHive::~RegistryHive() {
  // A connection inherited through fork belongs to the parent: closing it here could checkpoint or drop
  // the journal under the parent's feet.
  if (getpid() == m_pid) sqlite3_close(m_db);
}

DWORD RegistryHive::Initialize(std::initializer_list<std::u16string_view> topKeys) {
  sqlite3_busy_handler(m_db, WaitForLock, nullptr);
  if (!m_writable) return ERROR_SUCCESS;
  // The journal files stay when the last connection closes, so that users who may only read the hive
  // never need to create them.
  int persist = 1;
  sqlite3_file_control(m_db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
  int rc = RegistryExec(m_db, "PRAGMA journal_mode = WAL");
  if (rc == SQLITE_OK) rc = RegistryExec(m_db, "PRAGMA synchronous = FULL");
  if (rc != SQLITE_OK) return Fail(rc);
  // In a new file the table does not exist yet, so the check fails and setup goes on. Looking
  // first without a write transaction spares later openings the wait for the write lock.
  if (KeyExists(m_db, kRegistryRootKey) == ERROR_SUCCESS) return ERROR_SUCCESS;  // made before

  RegistryTransaction transaction(m_db, RegistryTransaction::Write);
  if (transaction.Begun() != SQLITE_OK) return Fail(transaction.Begun());
  rc = RegistryExec(m_db, kSchema);
  if (rc != SQLITE_OK) return Fail(rc);
  // Two processes may both have passed the first check. The write transaction lets one in at a
  // time, so the second finds the root here and does not insert it again.
  if (KeyExists(m_db, kRegistryRootKey) == ERROR_SUCCESS) return ERROR_SUCCESS;  // made meanwhile
  // Parent 0 is no key's id, so the root never shows up among the sub-keys that EnumKey lists.
  RegistryStatement root(m_db, "INSERT INTO reg_keys(id, parent, name, fold) VALUES(?1, 0, ?2, ?2)");
  rc = root.Bind(kRegistryRootKey).Bind(std::u16string_view()).Step();
  if (rc != SQLITE_DONE) return Fail(rc);
  for (std::u16string_view name : topKeys) {
    RegistryKeyId ignored;
    const DWORD error = InsertChild(m_db, kRegistryRootKey, name, &ignored);
    if (error != ERROR_SUCCESS) return error;
  }
  return CommitOrFail(transaction);
}

DWORD RegistryHive::OpenKey(RegistryKeyId base, const RegistryKeyPath& path, RegistryKeyId* key) {
  std::lock_guard lock(m_mutex);
  RegistryTransaction transaction(m_db, RegistryTransaction::Read);
  if (transaction.Begun() != SQLITE_OK) return Fail(transaction.Begun());
  return Walk(m_db, base, path, key);
}

DWORD RegistryHive::CreateKey(RegistryKeyId base, const RegistryKeyPath& path, RegistryKeyId* key, bool* created) {
  std::lock_guard lock(m_mutex);
  *created = false;
  if (!m_writable) {
    RegistryTransaction transaction(m_db, RegistryTransaction::Read);
    if (transaction.Begun() != SQLITE_OK) return Fail(transaction.Begun());
    const DWORD error = Walk(m_db, base, path, key);
    return error == ERROR_FILE_NOT_FOUND ? ERROR_ACCESS_DENIED : error;
  }
  // Taking the write transaction before the first lookup keeps another process from creating the
  // same key between FindChild and InsertChild.
  RegistryTransaction transaction(m_db, RegistryTransaction::Write);
  if (transaction.Begun() != SQLITE_OK) return Fail(transaction.Begun());
  DWORD error = KeyExists(m_db, base);
  RegistryKeyId current = base;
  bool made = false;
  for (size_t i = 0; error == ERROR_SUCCESS && i < path.size(); ++i) {
    // FindChild leaves current alone on a miss, so it is still the parent InsertChild needs. made
    // ends up describing the last name: for a path A, B, C where only A exists, B and C are
    // inserted and made is true; if all three exist, or the path is empty, it is false.
    error = FindChild(m_db, current, path[i], &current);
    made = error == ERROR_FILE_NOT_FOUND;
    if (made) error = InsertChild(m_db, current, path[i], &current);
  }
  if (error == ERROR_SUCCESS) error = CommitOrFail(transaction);
  if (error != ERROR_SUCCESS) return error;
  *key = current;
  *created = made;
  return ERROR_SUCCESS;
}

DWORD RegistryHive::DeleteKey(RegistryKeyId base, const RegistryKeyPath& path) {
  std::lock_guard lock(m_mutex);
  if (!m_writable) return ERROR_ACCESS_DENIED;
  RegistryTransaction transaction(m_db, RegistryTransaction::Write);
  if (transaction.Begun() != SQLITE_OK) return Fail(transaction.Begun());
  RegistryKeyId doomed = 0;
  DWORD error = Walk(m_db, base, path, &doomed);
  if (error != ERROR_SUCCESS) return error;
  if (doomed == kRegistryRootKey) return ERROR_ACCESS_DENIED;
  RegistryStatement child(m_db, "SELECT 1 FROM reg_keys WHERE parent = ?1 LIMIT 1");
  int rc = child.Bind(doomed).Step();
  if (rc == SQLITE_ROW) return ERROR_ACCESS_DENIED;
  if (rc != SQLITE_DONE) return Fail(rc);
  RegistryStatement values(m_db, "DELETE FROM reg_values WHERE key = ?1");
  rc = values.Bind(doomed).Step();
  if (rc != SQLITE_DONE) return Fail(rc);
  RegistryStatement key(m_db, "DELETE FROM reg_keys WHERE id = ?1");
  rc = key.Bind(doomed).Step();
  if (rc != SQLITE_DONE) return Fail(rc);
  return CommitOrFail(transaction);
}

DWORD RegistryHive::EnumKey(RegistryKeyId key, DWORD index, std::u16string* name) {
  std::lock_guard lock(m_mutex);
  RegistryTransaction transaction(m_db, RegistryTransaction::Read);
  if (transaction.Begun() != SQLITE_OK) return Fail(transaction.Begun());
  const DWORD error = KeyExists(m_db, key);
  if (error != ERROR_SUCCESS) return error;
  // The position is worked out afresh on every call, so deleting a sub-key during an enumeration
  // shifts the later ones down by one: once index 0 is deleted, the former index 1 answers to 0.
  RegistryStatement find(m_db, "SELECT name FROM reg_keys WHERE parent = ?1 ORDER BY fold LIMIT 1 OFFSET ?2");
  const int rc = find.Bind(key).Bind(std::int64_t{index}).Step();
  if (rc == SQLITE_DONE) return ERROR_NO_MORE_ITEMS;
  if (rc != SQLITE_ROW) return Fail(rc);
  // BlobSize counts bytes: the 16 bytes of SOFTWARE make 8 characters.
  name->assign(reinterpret_cast<const char16_t*>(find.Blob(0)), find.BlobSize(0) / sizeof(char16_t));
  return ERROR_SUCCESS;
}

DWORD RegistryHive::QueryValue(RegistryKeyId key, std::u16string_view name, RegistryValue* value) {
  std::lock_guard lock(m_mutex);
  RegistryTransaction transaction(m_db, RegistryTransaction::Read);
  if (transaction.Begun() != SQLITE_OK) return Fail(transaction.Begun());
  // Shares a transaction with the lookup below, so a key deleted by another process is reported as
  // deleted, not as a missing value.
  const DWORD error = KeyExists(m_db, key);
  if (error != ERROR_SUCCESS) return error;
  RegistryStatement find(m_db, "SELECT type, data FROM reg_values WHERE key = ?1 AND fold = ?2");
  const std::u16string fold = Upcase(name);
  const int rc = find.Bind(key).Bind(fold).Step();
  if (rc == SQLITE_DONE) return ERROR_FILE_NOT_FOUND;
  if (rc != SQLITE_ROW) return Fail(rc);
  value->type = static_cast<DWORD>(find.Int(0));
  const BYTE* data = find.Blob(1);
  value->data.assign(data, data + find.BlobSize(1));
  return ERROR_SUCCESS;
}

DWORD RegistryHive::SetValue(RegistryKeyId key, std::u16string_view name, DWORD type, const BYTE* data,
                             std::size_t size) {
  std::lock_guard lock(m_mutex);
  if (!m_writable) return ERROR_ACCESS_DENIED;
  RegistryTransaction transaction(m_db, RegistryTransaction::Write);
  if (transaction.Begun() != SQLITE_OK) return Fail(transaction.Begun());
  const DWORD error = KeyExists(m_db, key);
  if (error != ERROR_SUCCESS) return error;
  // A value keeps the case of the name it was first written with.
  RegistryStatement upsert(m_db,
                           "INSERT INTO reg_values(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
                           "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data");
  const std::u16string fold = Upcase(name);
  const int rc = upsert.Bind(key).Bind(name).Bind(fold).Bind(std::int64_t{type}).Bind(data, size).Step();
  if (rc != SQLITE_DONE) return Fail(rc);
  return CommitOrFail(transaction);
}

DWORD RegistryHive::DeleteValue(RegistryKeyId key, std::u16string_view name) {
  std::lock_guard lock(m_mutex);
  if (!m_writable) return ERROR_ACCESS_DENIED;
  RegistryTransaction transaction(m_db, RegistryTransaction::Write);
  if (transaction.Begun() != SQLITE_OK) return Fail(transaction.Begun());
  const DWORD error = KeyExists(m_db, key);
  if (error != ERROR_SUCCESS) return error;
  RegistryStatement erase(m_db, "DELETE FROM reg_values WHERE key = ?1 AND fold = ?2");
  const std::u16string fold = Upcase(name);
  const int rc = erase.Bind(key).Bind(fold).Step();
  if (rc != SQLITE_DONE) return Fail(rc);
  // The count is of rows removed by the DELETE just run, so 0 means the value did not exist and
  // nothing needs committing.
  if (sqlite3_changes(m_db) == 0) return ERROR_FILE_NOT_FOUND;
  return CommitOrFail(transaction);
}

}  // namespace zv::win32

/*
 * Gives the SQL that builds an empty statistics database: each table followed by its fixed rows,
 * then the indexes. The statements have to run from first to last, because a row or an index needs
 * its table.
 */
#include "service/stat_schema.h"

namespace zv {

// Two long create statements are split into adjacent literals that the compiler joins, so a comma
// between the halves would break the statement and overfill the array. An entry too few would
// leave a null pointer at the end. The 7 in the version row has to agree with kStatSchemaVersion.
const char* const kStatSchema[kStatSchemaStatementCount] = {
    "create table version(ver integer);",
    "insert into version (ver) values (7);",
    "create table iteration(ver integer);",
    "insert into iteration (ver) values (1);",
    "create table folders(iid integer primary key, path text);",
    "insert into folders (iid,path) values (0,\"unknown\");",
    "create table files(iid integer primary key, pid integer, name text, filesize integer, filedate integer, "
    "fileid integer, pathhash integer, numwrites integer, loadorder integer);",
    "create table applications(iid integer primary key, pid integer, name text, weight integer);",
    "insert into applications (iid,pid,name,weight) values (0,0,\"unknown\",1);",
    "insert into applications (iid,pid,name,weight) values (1,0,\"system\",100);",
    "insert into applications (iid,pid,name,weight) values (2,0,\"boot\",100);",
    "create table summary(iid integer primary key, apid integer, fid integer, numreads integer, readbytes integer, "
    "iteration integer);",
    "CREATE INDEX path_index ON folders (path);",
    "CREATE INDEX name_index ON files (name,pid);",
    "CREATE INDEX app_index ON applications (name,pid);",
    "CREATE INDEX sum_index ON summary (apid,fid);",
    "CREATE INDEX path_iid_index ON folders (iid);",
    "CREATE INDEX name_iid_index ON files (iid);",
    "CREATE INDEX app_iid_index ON applications (iid);",
    "CREATE INDEX summary_iid_index ON summary (iid);",
};

}  // namespace zv

#!/usr/bin/env bash
# norvik-index from the outside: output format, exit codes, messages, dry run and cleanup.
set -u
# shellcheck source=../../../tests/shell_checks.sh
. "$(dirname "$0")/../../../tests/shell_checks.sh"
tool=$1
data=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1



cp "$data/karov-sample.mdb" "$data/karov-1000.mdb" .
mkdir rec
head -c 4000 /dev/zero | sed 's/^/RIFF/' | head -c 4000 >rec/2012031306231212.avi
head -c 500 /dev/zero >rec/2012031306201505.avi
head -c 4000 /dev/zero >rec/2012031306200005.avi

run --help
check "help" [ "$status" = 0 ]
check "help names every option" grep -q -- '--cleanup' out.txt

run --db karov-sample.mdb --from "2012-03-13 06:14:07" --to "2012-03-13 06:24:07" --cameras 1,3 --types 0,1 --sql
check "sql exit" [ "$status" = 0 ]
expected_sql='select * from DiskInfo where (((datetimebegin>=#2012/03/13 06:14:07# and datetimebegin <=#2012/03/13 06:24:07#) or (datetimeend>=#2012/03/13 06:14:07# and datetimeend <=#2012/03/13 06:24:07#) or (datetimebegin <= #2012/03/13 06:14:07# and datetimeend >= #2012/03/13 06:24:07#)) and (camid=-1 or camid=1 or camid=3) and (type=-1 or type=0 or type=1)) ORDER BY datetimebegin ASC'
check "sql text" [ "$(head -n 1 out.txt)" = "$expected_sql" ]

# Dry run: the listed file, and the files a search would delete, reported and kept.
run --db karov-sample.mdb --from "2012-03-13 06:20:00" --to "2012-03-13 06:27:00" --cameras 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16 --types 0,1,2
check "list exit" [ "$status" = 0 ]
check "list line" [ "$out" = "$(printf '12\t2012-03-13 06:23:12\t2012-03-13 06:25:21\t1\trec/2012031306231212.avi')" ]
check "dry run reports the short file" grep -q 'would delete rec/2012031306201505.avi: the file is 500 bytes or shorter' err.txt
check "dry run reports the null begin" grep -q 'would delete rec/2012031306200005.avi: the index row has no begin time' err.txt
check "dry run keeps files" [ -f rec/2012031306201505.avi ] && [ -f rec/2012031306200005.avi ]

run --db karov-sample.mdb --from "2012-03-13 06:20:00" --to "2012-03-13 06:27:00" --cameras 5 --types 1 --cleanup
check "cleanup exit" [ "$status" = 0 ]
check "cleanup deletes" [ ! -e rec/2012031306201505.avi ] && [ ! -e rec/2012031306200005.avi ]
check "cleanup reports" grep -q 'deleted rec/2012031306201505.avi' err.txt

run --db karov-sample.mdb --from "2012-03-13 06:20:00" --to "2012-03-13 06:27:00" --advanced --mask 0x800
check "advanced exit" [ "$status" = 0 ]
check "advanced line" [ "$(cut -f5 out.txt)" = "rec/2012031306231212.avi" ]

run --db karov-1000.mdb --from "2012-03-13 00:00:00" --to "2012-03-13 23:59:59" --cameras 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16 --types 0,1,2
check "too many exit" [ "$status" = 4 ]
check "too many message" grep -q '搜尋檔案太多,請縮小搜尋範圍.' err.txt
check "too many lists nothing" [ -z "$out" ]

run --db karov-sample.mdb --from "2012-03-13 07:00:00" --to "2012-03-13 06:00:00" --cameras 1 --types 0
check "begin after end exit" [ "$status" = 2 ]
check "begin after end message" grep -q '搜尋條件錯誤' err.txt

for args in "--from x --to y --cameras 1 --types 0" "--from" "--bogus" \
            "--from 2012-03-13_00:00:00 --to 2012-03-13_01:00:00 --cameras 1 --types 0"; do
  # shellcheck disable=SC2086
  run --db karov-sample.mdb $args
  check "usage error for '$args'" [ "$status" = 2 ]
done
run --db karov-sample.mdb --from "2012-03-13 00:00:00" --to "2012-03-13 01:00:00" --cameras 17 --types 0
check "camera 17 refused" [ "$status" = 2 ]
run --db karov-sample.mdb --from "2012-03-13 00:00:00" --to "2012-03-13 01:00:00" --cameras 1
check "types required" [ "$status" = 2 ]

run --db missing.mdb --from "2012-03-13 00:00:00" --to "2012-03-13 01:00:00" --cameras 1 --types 0
check "missing index exit" [ "$status" = 3 ]
check "missing index message" grep -q "DAO error 3024, SOURCE = DAO.Workspace, DESCR = Could not find file 'missing.mdb'." err.txt
echo "not a database" >bogus.mdb
run --db bogus.mdb --from "2012-03-13 00:00:00" --to "2012-03-13 01:00:00" --cameras 1 --types 0
check "not a database exit" [ "$status" = 3 ]

# Without --db: Norvik.ini beside the program, else Karov.mdb beside it.
mkdir app
cp "$tool" app/norvik-index
cp karov-sample.mdb app/Karov.mdb
"$PWD/app/norvik-index" --from "2012-03-13 06:20:00" --to "2012-03-13 06:27:00" --cameras 12 --types 1 >out.txt 2>err.txt
check "default index beside the program" [ "$(cut -f5 out.txt)" = "rec/2012031306231212.avi" ]
printf '[playdb]\npath=%s/none.mdb\n' "$PWD" >app/Norvik.ini
"$PWD/app/norvik-index" --from "2012-03-13 06:20:00" --to "2012-03-13 06:27:00" --cameras 12 --types 1 >out.txt 2>err.txt
check "playdb path from Norvik.ini" grep -q "none.mdb" err.txt

# The index is outside input. A FIFO in its place is refused at once, not waited on.
mkfifo fifo.mdb
tool_timed() { timeout 20 "$tool" "$@" >out.txt 2>err.txt; status=$?; }
tool_timed --db fifo.mdb --from "2012-03-13 00:00:00" --to "2012-03-13 01:00:00" --cameras 1 --types 0
check "FIFO index exit" [ "$status" = 3 ]
check "FIFO index message" grep -q "DAO error 3051, SOURCE = DAO.Workspace" err.txt
check "FIFO index named" grep -q "fifo.mdb is a FIFO, not an index file" err.txt

# Rows that reach files elsewhere: the recordings folder is a link to another folder, and a
# second hard link. Neither is deleted by --cleanup; each is reported.
mkdir -p linked elsewhere
head -c 500 /dev/zero >elsewhere/2012031306201505.avi
head -c 100 /dev/zero >elsewhere/2012031306200005.avi
ln -s ../elsewhere linked/rec
(cd linked && "$tool" --db ../karov-sample.mdb --from "2012-03-13 06:20:00" --to "2012-03-13 06:27:00" \
   --cameras 5 --types 1 --cleanup >../out.txt 2>../err.txt)
check "linked folder: files kept" [ "$(stat -c %s elsewhere/2012031306201505.avi)" = 500 ] && [ -f elsewhere/2012031306200005.avi ]
check "linked folder: reported" grep -q "not deleted rec/2012031306201505.avi: the path is not the file's real path" err.txt
mkdir -p hard/rec
head -c 100 /dev/zero >hard/keep.avi
ln hard/keep.avi hard/rec/2012031306201505.avi
(cd hard && "$tool" --db ../karov-sample.mdb --from "2012-03-13 06:20:00" --to "2012-03-13 06:27:00" \
   --cameras 5 --types 1 --cleanup >../out.txt 2>../err.txt)
check "hard link: both names kept" [ -f hard/keep.avi ] && [ -f hard/rec/2012031306201505.avi ]
check "hard link: reported" grep -q "not deleted rec/2012031306201505.avi: the file has other hard links" err.txt

# A row whose values cannot be read is passed over and told with --verbose; the others list.
if command -v sqlite3 >/dev/null; then
  sqlite3 bad.db "CREATE TABLE DiskInfo (filename, datetimebegin, datetimeend, camid, type);
    INSERT INTO DiskInfo VALUES ('rec/2012031306231212.avi', '2012-03-13 06:23:12', '2012-03-13 06:25:21', 12, 1);
    INSERT INTO DiskInfo VALUES ('rec/2012031306240012.avi', '2012-02-30 06:24:00', '2012-03-13 06:25:00', 12, 1);
    INSERT INTO DiskInfo VALUES ('rec/2012031306250012.avi', '2012-03-13 06:25:00', '2012-03-13 06:26:00', 'one', 1);"
  run --db bad.db --from "2012-03-13 06:20:00" --to "2012-03-13 06:27:00" --cameras 12 --types 1 --verbose
  check "bad rows: exit" [ "$status" = 0 ]
  check "bad rows: the good row listed" [ "$(cut -f5 out.txt)" = "rec/2012031306231212.avi" ]
  check "bad rows: bad date told" grep -q "skipped index row 2 (rec/2012031306240012.avi): datetimebegin cannot be read as a date" err.txt
  check "bad rows: bad camera told" grep -q "skipped index row 3 (rec/2012031306250012.avi): camid cannot be read as a camera number" err.txt
else
  echo "sqlite3 not found: bad-row checks skipped"
fi

finish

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

finish

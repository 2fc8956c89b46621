# Shared helpers of the shell tests: source it, then `check NAME COMMAND...` for each
# expectation and `finish` at the end (prints "N passed, N failed" and sets the status).
# `run ARGS...` runs "$tool" and sets status, out and err (files out.txt and err.txt in the
# current folder).
failures=0
passes=0

check() {
  local name=$1
  shift
  if "$@"; then
    passes=$((passes + 1))
  else
    echo "FAILED: $name"
    failures=$((failures + 1))
  fi
}

run() {
  "$tool" "$@" >out.txt 2>err.txt
  status=$?
  out=$(cat out.txt)
  err=$(cat err.txt)
}

finish() {
  echo "$passes passed, $failures failed"
  [ "$failures" = 0 ]
}

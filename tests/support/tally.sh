# The pass and fail tally of the check scripts; source it, call pass and fail
# for each check, and end with tally_end, whose status is the script's.
failures=0
passed=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
pass() {
  echo "ok: $*"
  passed=$((passed + 1))
}
tally_end() {
  echo "$passed passed, $failures failed"
  [ "$failures" -eq 0 ]
}

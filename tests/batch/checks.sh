# The checks of the batch command's shell tests, sourced by each: check
# counts what passes and names what fails, checks_summary prints the counts
# and fails when anything failed.
passed=0
failed=0
check() {  # check DESCRIPTION COMMAND...: the command must succeed
  local what="$1"
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    printf 'FAIL: %s\n' "$what"
  fi
}
checks_summary() {
  printf '%d passed, %d failed\n' "$passed" "$failed"
  [ "$failed" -eq 0 ]
}

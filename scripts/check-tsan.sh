#!/usr/bin/env bash
# Builds the tests that run threads with the thread sanitizer and runs them; a reported race
# fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
tests=(app/tst_error_context app/tst_logger tools/tst_process pipeline/tst_pipeline pipeline/tst_scheduler
  controller/tst_controller youtube/tst_youtube youtube/tst_keychain ui/tst_notifications)
# Pushes two GiB through the loopback server: a measure of memory and speed, no threads of its
# own, and ten times too slow under the sanitizer.
skip=largeUploadResumesFromDisk

cmake --preset tsan >/dev/null
cmake --build --preset tsan --target "${tests[@]##*/}"
export QT_QPA_PLATFORM=offscreen
# Children are started from threads (QProcess forks); they exec at once, which is safe.
export TSAN_OPTIONS="halt_on_error=1 die_after_fork=0 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan.supp"
failed=0
for t in "${tests[@]}"; do
  bin=build/tsan/tests/$t
  mapfile -t functions < <("$bin" -functions | sed 's/()$//' | grep -vx "$skip")
  start=$SECONDS
  runner=()
  if [[ $t == youtube/tst_keychain ]]; then
    runner=(sh "$PWD/tests/with_keyring.sh")  # its Secret Service on a private bus
  elif [[ $t == ui/tst_notifications ]]; then
    runner=(sh "$PWD/tests/with_session_bus.sh")  # its notification service on a private bus
  fi
  if sh tests/run_in_temp_dir.sh "${runner[@]}" "$PWD/$bin" "${functions[@]}" \
    >"build/tsan/${t##*/}.log" 2>&1; then
    echo "${t##*/}: passed in $((SECONDS - start)) s"
  else
    failed=1
    echo "${t##*/}: FAILED"
    grep -v '^PASS' "build/tsan/${t##*/}.log" | tail -n 80
  fi
done
exit "$failed"

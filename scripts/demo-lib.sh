# Shared by the demo and the screenshot: a copy of the program with an INI
# file of its own that maps COM1 to a simulated adapter. The user's INI file
# beside build/bin/tavrelo is never touched.

demo_dir=build/demo
sim_pid=""

start_demo() {
  mkdir -p "$demo_dir"
  cp -f build/bin/tavrelo "$demo_dir/tavrelo"
  local link
  link="$(pwd)/$demo_dir/ttyADAPTER"
  build/bin/tavrelo-sim --link "$link" --state "$demo_dir/adapter.state" \
    >"$demo_dir/sim.out" 2>"$demo_dir/sim.log" &
  sim_pid=$!
  for _ in $(seq 50); do
    [ -s "$demo_dir/sim.out" ] && break
    sleep 0.1
  done
  if ! [ -s "$demo_dir/sim.out" ]; then
    echo "The simulated adapter did not start; see $demo_dir/sim.log" >&2
    exit 1
  fi
  printf '[Port]\nCOM=1\n\n[Devices]\nCOM1=%s\n' "$link" >"$demo_dir/tavrelo.ini"
}

stop_demo() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=""
  fi
}

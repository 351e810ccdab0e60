"""The simulated Tails host itself: provider stand-in, proxy, trust, firewall, users.

Checked with curl through the real proxy, so these hold whatever the
client's own code does."""

import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import time
import uuid

import pytest

from dialogue import INTERRUPTED, Dialogue
from sandbox import resolver
from sandbox.accounts import ACCOUNTS, ADMIN_PASSWORD, API_HOST, API_KEY, WEB_PAGE, server_list
from sandbox.provider import WEB_PAGE_BODY
from sandbox_support import (CLIENT, ROOT, fresh_sandbox, needs_sandbox, plain_sandbox_only, sandbox,  # noqa: F401
                             sandbox_pki)
from sudo_prompts import PROMPT, SudoPrompts
from terminal import Terminal

pytestmark = [needs_sandbox, plain_sandbox_only]

BASE = f"https://{API_HOST}/v1/{API_KEY}/query/"
CURL = ["curl", "--silent", "--show-error", "--socks5-hostname", "127.0.0.1:9050"]


def quote(text):
    from urllib.parse import quote as percent
    return percent(text, safe="")


def curl(sandbox, url, *extra, **view):
    return sandbox.run([*CURL, *extra, url], **view)


@pytest.mark.parametrize("account", ACCOUNTS, ids=lambda a: a.username)
def test_provider_accepts_each_account_with_encoded_credentials(sandbox, account):
    result = curl(sandbox, f"{BASE}checksession/username/{quote(account.username)}"
                           f"/password/{quote(account.password)}.json")
    assert result.returncode == 0, result.stderr
    assert json.loads(result.stdout) == {
        "data": {"status": "1", "cookie_id": f"sandbox-session-{account.key_name}"}}


@pytest.mark.parametrize("query", [
    "checksession/username/alice/password/wrong.json",
    "serversdetail/username/alice/password/Wonderland.json",
    "getuserkeys/dapp/true/username/Alice/password/wonderland.json",
    "checksession/username/bob/password/b0b's pa$$ \"word\" \\ & ; | * ? # / % é.json".replace(" ", "%20"),
])
def test_provider_refuses_wrong_credentials(sandbox, query):
    result = curl(sandbox, BASE + query)
    assert json.loads(result.stdout)["data"]["status"] != "1"


def test_server_list_keeps_the_provider_order(sandbox):
    result = curl(sandbox, BASE + "serversdetail/username/alice/password/wonderland.json")
    assert list(json.loads(result.stdout)["data"]) == list(server_list())


def test_key_bundle_holds_the_lower_cased_files_and_an_encrypted_key(sandbox):
    result = sandbox.run(["sh", "-c", f"cd /tmp && {' '.join(CURL)} -o dave.zip "
                                      f"'{BASE}getuserkeys/dapp/true/username/Dave/password/Mixed-Case-42.json' "
                                      f"&& {sys.executable} -m zipfile -l dave.zip && {sys.executable} -m zipfile -e dave.zip out "
                                      "&& head -1 out/dave.key "
                                      "&& openssl pkey -in out/dave.key -passin pass:Mixed-Case-42 -noout "
                                      "&& echo decrypted"], private_tmp=True)
    assert result.returncode == 0, result.stderr
    names = [line.split()[0] for line in result.stdout.decode().splitlines()[1:4]]
    assert names == ["ca.crt", "dave.crt", "dave.key"]
    assert b"-----BEGIN ENCRYPTED PRIVATE KEY-----\n" in result.stdout
    assert result.stdout.endswith(b"decrypted\n")


def test_requests_reach_the_provider_through_the_proxy_with_the_path_as_sent(sandbox):
    marker = "marker-%2F-%3F"
    curl(sandbox, f"{BASE}test/echo?{marker}", "-H", "User-Agent: sandbox-check")
    last = sandbox.provider_requests()[-1]
    assert last["path"] == f"/v1/{API_KEY}/query/test/echo?{marker}"
    assert ["User-Agent", "sandbox-check"] in last["headers"]


def test_redirect_to_plain_http_is_served_through_the_proxy(sandbox):
    result = curl(sandbox, BASE + "test/redirect-http", "--location", "--write-out", "%{url_effective}")
    assert result.returncode == 0, result.stderr
    assert result.stdout.endswith(f"http://{API_HOST}/v1/{API_KEY}/query/test/ok".encode())


def test_machine_bundle_does_not_trust_the_provider(sandbox):
    result = curl(sandbox, BASE + "test/ok", system_ca=True)
    assert result.returncode == 60, result.stderr  # curl: peer certificate cannot be authenticated


def test_nothing_listens_on_9050_in_an_isolated_network(sandbox):
    result = curl(sandbox, BASE + "test/ok", isolated_network=True)
    assert result.returncode == 7, result.stderr  # curl: could not connect (to the proxy)


def test_tor_stand_in_runs_as_debian_tor_and_root_may_not_use_it(sandbox):
    assert sandbox.root("ps -o user= -C microsocks").split() == [b"debian-tor"]
    result = curl(sandbox, BASE + "test/ok", user="root")
    assert result.returncode != 0
    assert b"Connection refused" in result.stderr or b"Failed to connect" in result.stderr


def test_commands_are_told_where_things_are(sandbox):
    told = sandbox.run(["sh", "-c", "echo $MARNU_SANDBOX_TOR $MARNU_SANDBOX_API_ADDRESS $MARNU_SANDBOX_VPN_SERVERS"])
    assert told.stdout == b"microsocks 198.51.100.10 Sandbox-UDP=203.0.113.2:1194/udp Sandbox-TCP=203.0.113.3:443/tcp\n"
    page = curl(sandbox, WEB_PAGE)
    assert page.returncode == 0 and page.stdout == WEB_PAGE_BODY


def _dns_query(name, qtype):
    labels = b"".join(bytes([len(label)]) + label.encode() for label in name.split("."))
    return struct.pack("!HHHHHH", 0x1234, 0x0100, 1, 0, 0, 0) + labels + b"\0" + struct.pack("!HH", qtype, 1)


# The exit's resolver (sandbox/resolver.py): Tor asks with the letters' case
# mixed and wants its question back as sent.
@pytest.mark.parametrize("name, qtype, rcode, address", [
    ("api.marnu.example", 1, 0, "198.51.100.10"),
    ("aPi.MARNU.example", 1, 0, "198.51.100.10"),
    ("api.marnu.example", 28, 0, None),  # AAAA: the name exists, without such an address
    ("www.marnu.example", 1, 3, None),  # NXDOMAIN
])
def test_resolver_answers_from_its_table(name, qtype, rcode, address):
    query = _dns_query(name, qtype)
    reply = resolver.answer(query, {"api.marnu.example": "198.51.100.10"})
    ident, flags, questions, answers = struct.unpack("!HHHH", reply[:8])
    assert (ident, flags & 0x8000, flags & 0x0100, flags & 0xF, questions) == (0x1234, 0x8000, 0x0100, rcode, 1)
    assert reply[12:len(query)] == query[12:]
    assert answers == (address is not None)
    if address:
        assert reply[-4:] == socket.inet_aton(address)


def test_tails_firewall_is_loaded_in_the_sandbox(sandbox):
    inside = sandbox.root("iptables-legacy -S OUTPUT").decode()
    assert inside.startswith("-P OUTPUT DROP\n")
    tor_uid = sandbox.root("id -u debian-tor").decode().strip()
    assert f"-m owner --uid-owner {tor_uid} " in inside


@pytest.mark.skipif(os.geteuid() != 0, reason="only root may read this machine's firewall")
def test_this_machine_keeps_its_own_firewall(sandbox):
    assert sandbox.root("iptables-legacy -S OUTPUT").startswith(b"-P OUTPUT DROP\n")
    outside = subprocess.run(["iptables-legacy", "-S"], capture_output=True, text=True, check=True).stdout
    assert outside.splitlines() == ["-P INPUT ACCEPT", "-P FORWARD ACCEPT", "-P OUTPUT ACCEPT"]


def test_amnesia_is_uid_1000_and_sudo_asks_for_a_password(sandbox):
    result = sandbox.run(["sh", "-c", "id -u; id -un; sudo -n id -u"])
    assert result.stdout == b"1000\namnesia\n", result.stderr
    assert result.stderr == b"sudo: a password is required\n"


# Two calls in a row on a terminal: what the terminal shows once sudo's
# prompts are taken out, how many prompts were answered (with the
# administration password) and the exit status.
SUDO_MODES = {
    # Tails with an administration password: asked again at every call.
    "password": (b"0\r\n0\r\n", 2, 0),
    # Tails without one: amnesia has no password and is not in sudoers; sudo
    # asks nothing and refuses.
    "refuse": (b"amnesia is not in the sudoers file.\r\n", 0, 1),
    "nopasswd": (b"0\r\n0\r\n", 0, 0),
}


@pytest.mark.parametrize("mode", SUDO_MODES)
def test_sudo_modes_on_the_terminal(fresh_sandbox, mode):
    shown, prompts, status = SUDO_MODES[mode]
    host = fresh_sandbox("--sudo", mode)
    answered = SudoPrompts(lambda line: terminal.type(line), ADMIN_PASSWORD.encode())
    terminal = Terminal(host.command(["sh", "-c", "sudo id -u && sudo id -u"]), env=host.environment(),
                        on_output=answered.feed, end_output=answered.end)
    try:
        assert terminal.read_rest(timeout=60) == status
    finally:
        terminal.close()
    assert (terminal.output, len(answered.answered)) == (shown, prompts)


CONNECTING = b"\r[+] Connecting to Silent VPN server\r\n"
STARS = b"*" * len(ADMIN_PASSWORD)
RUBOUT = b"\x08 \x08" * len(ADMIN_PASSWORD)


# What the terminal showed, in the chunks read, with and without pwfeedback:
# the transcript once sudo's prompt, feedback and line end are taken out.
@pytest.mark.parametrize("feedback, chunks, transcript", [
    (False, [CONNECTING, PROMPT, b"\r\n", b"."], CONNECTING + b"."),
    (False, [PROMPT, CONNECTING, b"\r\n."], CONNECTING + b"."),
    (True, [CONNECTING, PROMPT, STARS[:3], STARS[3:] + b"\r\n", b"."], CONNECTING + b"."),
    (True, [PROMPT, CONNECTING, STARS, RUBOUT[:5], RUBOUT[5:] + b"\r\n."], CONNECTING + b"."),
    (True, [PROMPT + CONNECTING[:9], CONNECTING[9:] + STARS + b"\r\nSorry, try again.\r\n" + PROMPT,
            STARS + b"\r\n."], CONNECTING + b"Sorry, try again.\r\n."),
], ids=["line-before", "line-after", "feedback-line-before", "feedback-line-between", "feedback-twice"])
def test_sudo_prompts_are_taken_out_of_the_transcript(feedback, chunks, transcript):
    answers = []
    prompts = SudoPrompts(answers.append, ADMIN_PASSWORD.encode(), feedback=feedback)
    shown = b"".join(prompts.feed(chunk) for chunk in chunks) + prompts.end()
    assert (shown, answers) == (transcript, [ADMIN_PASSWORD.encode() + b"\n"] * b"".join(chunks).count(PROMPT))


def test_ctrl_c_typed_on_the_terminal_reaches_the_client_through_nsenter(sandbox):
    dialogue = Dialogue(sandbox)
    try:
        dialogue.start()
        # The client leads the terminal's foreground group; nsenter waits outside it.
        assert dialogue.terminal.foreground_group() != dialogue.terminal.process.pid
        dialogue.terminal.ctrl_c()
        dialogue.expect(b"^C\n" + INTERRUPTED)
        assert dialogue.terminal.read_rest(timeout=60) == 130
    finally:
        dialogue.close()


def test_closing_the_terminal_hangs_up_the_client(sandbox):
    terminal = Terminal(sandbox.command([CLIENT]), env=sandbox.environment())
    try:
        terminal.read_until(b"\r\n>> ", timeout=60)
        assert client_pids(sandbox)
        assert terminal.hang_up(timeout=60) == -signal.SIGHUP
    finally:
        terminal.close()
    deadline = time.monotonic() + 20
    while client_pids(sandbox) and time.monotonic() < deadline:
        time.sleep(0.1)
    assert client_pids(sandbox) == []


def client_pids(host):
    return host.root(f"pgrep -u amnesia -f {CLIENT} || true").split()


def test_stopping_leaves_no_process_behind(fresh_sandbox):
    host = fresh_sandbox()
    namespace = os.readlink(f"/proc/{host.host_pid}/ns/pid")
    assert len(_processes_in(namespace)) >= 5  # host, provider, proxy and two VPN servers
    host.stop()
    assert _processes_in(namespace) == []


def _processes_in(namespace):
    """This machine's PIDs of the live processes in a PID namespace."""
    pids = []
    for name in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.readlink(f"/proc/{name}/ns/pid") == namespace:
                pids.append(int(name))
        except OSError:
            pass
    return pids


def _marked():
    """An environment that marks what one sandbox starts: other sandboxes (the
    real-Tor suite's, run beside this suite) start and stop theirs meanwhile."""
    value = str(uuid.uuid4())
    return {**os.environ, "MARNU_TEST_SANDBOX": value}, f"MARNU_TEST_SANDBOX={value}".encode()


def _sandbox_programs(mark):
    """This machine's processes that only a sandbox starts, of the sandbox whose environment holds `mark`."""
    found = []
    for name in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{name}/cmdline", "rb") as cmdline:
                argv = cmdline.read().split(b"\0")
            with open(f"/proc/{name}/environ", "rb") as environ:
                marked = mark in environ.read().split(b"\0")
        except OSError:
            continue
        if marked and (argv[0] in (b"microsocks", b"/run/marnu-sandbox/ovpn-server") or b"sandbox.provider" in argv):
            found.append(int(name))
    return sorted(found)


def test_ctrl_c_ends_the_command_and_the_sandbox(sandbox_pki):
    environment, mark = _marked()
    terminal = Terminal([sys.executable, str(ROOT / "sandbox" / "run"), "--pki", str(sandbox_pki), "--",
                         "sh", "-c", "echo started; exec sleep 600"], env=environment)
    try:
        terminal.read_until(b"started")
        assert len(_sandbox_programs(mark)) == 4  # provider, proxy, two VPN servers
        terminal.interrupt()
        assert terminal.read_rest(timeout=60) == 130
    finally:
        terminal.close()
    assert _sandbox_programs(mark) == []


def test_failed_start_stops_what_was_started(sandbox_pki, tmp_path):
    broken = tmp_path / "pki"
    shutil.copytree(sandbox_pki, broken)
    (broken / "vpn-server.crt").write_text("not a certificate\n")
    environment, mark = _marked()
    result = subprocess.run([sys.executable, str(ROOT / "sandbox" / "run"), "--pki", str(broken), "--", "true"],
                            capture_output=True, timeout=120, env=environment)
    assert result.returncode == 1
    assert b"OpenVPN server Sandbox-UDP did not start" in result.stderr
    assert _sandbox_programs(mark) == []

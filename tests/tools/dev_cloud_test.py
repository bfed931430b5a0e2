#!/usr/bin/env python3
"""End-to-end test of zelvane-dev-cloud: starts the real program on loopback with the demo
organisations, reads its environment line, and drives its HTTPS endpoints and control API.

Usage: dev_cloud_test.py <zelvane-dev-cloud> <build-settings.json> <demo-organisations.json>
"""

import base64
import hashlib
import hmac
import http.client
import json
import os
import secrets
import shutil
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.parse

BINARY, SETTINGS_FILE, DEMO_FILE = sys.argv[1:4]
SETTINGS = json.load(open(SETTINGS_FILE))
WINDOWS = SETTINGS["signing_platforms"]["windows"]
failures = []


def check(name, condition, detail=""):
    print(("ok   " if condition else "FAIL ") + name + ("" if condition else f": {detail}"))
    if not condition:
        failures.append(name)


def saas_secret(app_id):
    if app_id in ("saas-zelvane", "saas-korbine"):
        return SETTINGS["saas_fallback_secret"]
    if app_id == "zelvane":
        return SETTINGS["saas_pattern_secret"]
    return hmac.new(SETTINGS["saas_secret_salt"].encode(), app_id.encode(), hashlib.sha256).hexdigest()[:24]


def auth(body, path, app_id, secret):
    timestamp, nonce = str(int(time.time())), secrets.token_hex(16)
    canonical = "\n".join(["POST", path, "", hashlib.sha256(body).hexdigest(), timestamp, nonce])
    return {"X-Auth-AppId": app_id, "X-Auth-Timestamp": timestamp, "X-Auth-Nonce": nonce,
            "X-Auth-Sign": hmac.new(secret.encode(), canonical.encode(), hashlib.sha256).hexdigest()}


class Cloud:
    def __init__(self, line):
        self.env = dict(item.split("=", 1) for item in line.split())
        self.base = urllib.parse.urlsplit(self.env["ZELVANE_LOOKUP_URLS"].split(",")[0])
        self.control = urllib.parse.urlsplit(self.env["ZELVANE_DEV_CLOUD_CONTROL"])
        self.tls = ssl.create_default_context(cafile=self.env["ZELVANE_CA_FILE"])
        self.tls.verify_flags |= ssl.VERIFY_X509_STRICT

    def https(self, method, url_or_path, body=None, headers=None, timeout=10):
        path = urllib.parse.urlsplit(url_or_path).path if "://" in url_or_path else url_or_path
        connection = http.client.HTTPSConnection(self.base.hostname, self.base.port, context=self.tls, timeout=timeout)
        try:
            connection.request(method, path, body=body, headers=headers or {})
            response = connection.getresponse()
            return response.status, response.getheader("Content-Type"), response.read()
        finally:
            connection.close()

    def post(self, path, document, sign=None, sign_path=None):
        body = document if isinstance(document, bytes) else json.dumps(document).encode()
        headers = {"Content-Type": "application/json"}
        if sign:
            headers.update(auth(body, sign_path or urllib.parse.urlsplit(path).path, *sign))
        status, _, answer = self.https("POST", path, body, headers)
        return status, answer

    def lookup(self, domain, endpoint="/primary/lookup"):
        return self.post(endpoint, {"domain": domain}, (WINDOWS["app_id"], WINDOWS["secret"]), "/lookup")

    def update_check(self, version, endpoint="/main/update/check"):
        return self.post(endpoint, {"type": "windows", "version": version, "domain": "demo.zelvane.test"},
                         (WINDOWS["app_id"], WINDOWS["secret"]), "/update/check")

    def ctl(self, method, path, document=None, headers=None):
        connection = http.client.HTTPConnection(self.control.hostname, self.control.port, timeout=10)
        body = None if document is None else (document if isinstance(document, bytes) else json.dumps(document).encode())
        try:
            connection.request(method, path, body=body, headers=headers or {"Content-Type": "application/json"})
            response = connection.getresponse()
            return response.status, json.loads(response.read())
        finally:
            connection.close()

    def fault(self, endpoint, fault, **extra):
        status, _ = self.ctl("POST", "/control/fault", {"endpoint": endpoint, "fault": fault, **extra})
        assert status == 200, (endpoint, fault, status)


def signature_verifies(cloud, data, signature_b64, work):
    with open(os.path.join(work, "data"), "wb") as out:
        out.write(data)
    with open(os.path.join(work, "sig"), "wb") as out:
        out.write(base64.b64decode(signature_b64))
    result = subprocess.run(["openssl", "pkeyutl", "-verify", "-rawin", "-pubin", "-inkey",
                             cloud.env["ZELVANE_UPDATE_SIGNING_KEY_FILE"], "-in", os.path.join(work, "data"),
                             "-sigfile", os.path.join(work, "sig")], capture_output=True)
    return result.returncode == 0


def test_lookup_and_downloads(cloud):
    cases = [  # name, typed domain, complete domain, type, info keys of "url"
        ("serverlist by complete domain", "demo.zelvane.test", "demo.zelvane.test", "serverlist", None),
        ("saas by short name", "acme", "acme-saas.zelvane.test", "saas", {"serverlist", "ipfilter", "branding"}),
        ("controller by unique prefix", "GLOBEX-con", "globex-controller.zelvane.test", "controller", {"serverlist"}),
    ]
    for name, typed, complete, kind, url_keys in cases:
        status, body = cloud.lookup(typed)
        data = json.loads(body).get("data", {})
        check(f"lookup {name}", status == 200 and data.get("domain") == complete and data.get("type") == kind
              and data.get("address"), body)
        if kind == "serverlist":
            status, _, listing = cloud.https("GET", data["serverlistaddress"])
        else:
            info = data[kind + "_info"]
            check(f"lookup {name}: urls", set(info["url"]) == url_keys and info["app_id"], info)
            url = info["url"]["serverlist"]
            status, listing = cloud.post(url, {"domain": complete}, (info["app_id"], saas_secret(info["app_id"])))
        servers = json.loads(listing)["serverlist"] if status == 200 else []
        check(f"server list of {name}", status == 200 and servers and
              all({"id", "isauto", "name", "name_en", "serverName", "serverPort"} <= set(s) for s in servers), listing)

    status, body = cloud.lookup("nobody.zelvane.test", "/secondary/lookup")
    error = json.loads(body).get("error", {})
    check("lookup of an unknown domain", json.loads(body).get("success") is False and error.get("code") == 1001
          and "message" in error and "detail" in error, body)


def test_signatures(cloud):
    cloud.ctl("POST", "/control/reset")
    body = json.dumps({"domain": "demo"}).encode()
    json_type = {"Content-Type": "application/json"}
    cases = [  # name, path, headers, status, signature_ok logged
        ("lookup without signature", "/primary/lookup", json_type, 401, False),
        ("lookup with a wrong secret", "/primary/lookup", {**json_type, **auth(body, "/lookup", WINDOWS["app_id"], "x" * 24)}, 401, False),
        ("lookup signed for another path", "/primary/lookup", {**json_type, **auth(body, "/primary/lookup", WINDOWS["app_id"], WINDOWS["secret"])}, 401, False),
        ("lookup signed right", "/primary/lookup", {**json_type, **auth(body, "/lookup", WINDOWS["app_id"], WINDOWS["secret"])}, 200, True),
        ("saas download with the platform secret", "/saas/acme-saas.zelvane.test",
         {**json_type, **auth(body, "/saas/acme-saas.zelvane.test", "saas-zelvane", WINDOWS["secret"])}, 401, False),
        ("update check without signature", "/backup/update/check", json_type, 401, False),
    ]
    for name, path, headers, expected, _ in cases:
        status, _, _ = cloud.https("POST", path, body, headers)
        check(name, status == expected, status)
    _, log = cloud.ctl("GET", "/control/requests")
    logged = [(r["path"], r["signature_ok"], r["body"]) for r in log["requests"]]
    check("request log records each signature check",
          logged == [(path, ok, body.decode()) for _, path, _, _, ok in cases], logged)


def test_ipfilter_and_branding(cloud):
    sign = ("saas-zelvane", saas_secret("saas-zelvane"))
    base = "/ipfilter/acme-saas.zelvane.test"
    status, body = cloud.post(base, {"domain": "acme-saas.zelvane.test", "type": "windows"}, sign)
    first = json.loads(body)
    check("ipfilter without a known version", status == 200 and first["updated"] is True
          and first["inclusive"] and first["exclusive"], body)
    status, body = cloud.post(base, {"domain": "acme-saas.zelvane.test", "filter_version": first["version"],
                                     "type": "windows"}, sign)
    check("ipfilter with its own version: updated false", json.loads(body) == {"version": first["version"],
                                                                             "updated": False}, body)

    status, body = cloud.post("/branding/acme-saas.zelvane.test", {"domain": "acme-saas.zelvane.test",
                                                                   "type": "windows"}, sign)
    brand = json.loads(body)
    check("branding answer", status == 200 and brand["updated"] is True and brand["logo"]["type"] == "svg", body)
    status, content_type, logo = cloud.https("GET", brand["logo"]["url"])
    check("logo download", status == 200 and content_type == "image/svg+xml" and logo.startswith(b"<svg"), logo[:60])
    status, body = cloud.post("/branding/acme-saas.zelvane.test", {"domain": "acme-saas.zelvane.test",
                                                                   "type": "windows",
                                                                   "logo_version": brand["version"]}, sign)
    check("branding with its own version: updated false", json.loads(body)["updated"] is False, body)


def test_update(cloud, work):
    status, body = cloud.update_check("1.6.0")
    offer = json.loads(body)
    status, _, installer = cloud.https("GET", offer["downloadUrl"])
    check("update offered to 1.6.0", offer["updateAvailable"] is True and offer["hashType"] == "SHA-256" and
          offer["releaseNotes"]["en"] and offer["releaseNotes"]["zh"] and offer["forceUpdate"] is False, body)
    check("installer matches hash and size", status == 200 and hashlib.sha256(installer).hexdigest() == offer["hash"]
          and len(installer) == offer["fileSize"], offer)
    check("update signature verifies with the printed key", signature_verifies(cloud, installer, offer["signature"], work))
    check("no update for the offered version", json.loads(cloud.update_check(offer["version"])[1]) ==
          {"updateAvailable": False})
    check("no update for a newer client", json.loads(cloud.update_check("1.10.0")[1]) == {"updateAvailable": False})
    return installer, offer


def test_faults(cloud, installer, offer, work):
    def closed_without_answer():
        try:
            cloud.lookup("demo")
            return False
        except (http.client.HTTPException, ConnectionError, ssl.SSLError):
            return True

    cloud.fault("lookup-primary", "down", count=1)
    check("fault down closes without an answer", closed_without_answer())
    check("fault with count 1 ends after one request", cloud.lookup("demo")[0] == 200)

    cloud.fault("lookup-secondary", "html")
    status, body = cloud.lookup("demo", "/secondary/lookup")
    check("fault html", status == 200 and body.startswith(b"<!DOCTYPE html"), body[:40])
    cloud.fault("lookup-secondary", "none")
    check("fault none clears", cloud.lookup("demo", "/secondary/lookup")[0] == 200)

    cloud.fault("serverlist", "status", status=502)
    check("fault status", cloud.https("GET", "/serverlist/demo.zelvane.test.json")[0] == 502)

    cloud.fault("ipfilter", "invalid-json")
    _, body = cloud.post("/ipfilter/acme-saas.zelvane.test", {"domain": "acme-saas.zelvane.test"},
                         ("saas-zelvane", saas_secret("saas-zelvane")))
    try:
        json.loads(body)
        check("fault invalid-json", False, body)
    except ValueError:
        check("fault invalid-json", True)

    # The answer cannot come before the delay, so a short client limit always expires first.
    cloud.fault("logo", "slow", delay_ms=3000, count=1)
    try:
        cloud.https("GET", "/logo/acme-saas.zelvane.test/2.svg", timeout=0.3)
        check("fault slow holds the answer back", False)
    except TimeoutError:
        check("fault slow holds the answer back", True)

    cloud.fault("update-main", "wrong-hash")
    check("fault wrong-hash", json.loads(cloud.update_check("1.6.0")[1])["hash"] != offer["hash"])
    cloud.fault("update-backup", "wrong-signature")
    wrong = json.loads(cloud.update_check("1.6.0", "/backup/update/check")[1])["signature"]
    check("fault wrong-signature on an update", not signature_verifies(cloud, installer, wrong, work))
    cloud.fault("lookup-primary", "wrong-signature", count=1)
    check("fault wrong-signature on a lookup", cloud.lookup("demo")[0] == 401)

    cloud.fault("serverlist", "oversize")
    connection = http.client.HTTPSConnection(cloud.base.hostname, cloud.base.port, context=cloud.tls, timeout=30)
    connection.request("GET", "/serverlist/demo.zelvane.test.json")
    response = connection.getresponse()
    size, tail = 0, b""
    while chunk := response.read(1 << 20):
        size, tail = size + len(chunk), (tail + chunk)[-2:]
    connection.close()
    check("fault oversize streams more than 100 MiB without a length", response.getheader("Content-Length") is None
          and size > 100 * 1024 * 1024 and tail == b"]}", (size, tail))

    status, log = cloud.ctl("GET", "/control/requests")
    check("request log names the endpoints", {"lookup-primary", "serverlist", "logo", "update-backup"} <=
          {r["endpoint"] for r in log["requests"]})
    cloud.ctl("POST", "/control/reset")
    check("reset clears faults", cloud.https("GET", "/serverlist/demo.zelvane.test.json")[0] == 200)
    status, log = cloud.ctl("GET", "/control/requests")
    check("reset clears the request log", [r["endpoint"] for r in log["requests"]] == ["serverlist"], log)


def test_control(cloud):
    cases = [  # name, method, path, body, headers, status
        ("foreign Host refused", "GET", "/control/requests", None, {"Host": "attacker.example"}, 403),
        ("foreign Origin refused", "POST", "/control/reset", None, {"Origin": "https://attacker.example"}, 403),
        ("form body refused", "POST", "/control/fault", b"endpoint=logo", {"Content-Type": "text/plain"}, 415),
        ("unknown fault refused", "POST", "/control/fault", {"endpoint": "logo", "fault": "melt"}, None, 400),
        ("installer file refused over the control port", "PUT", "/control/organisations",
         {"organisations": [{"domain": "x.test", "type": "serverlist", "serverlist": {"version": "1", "servers": []},
                             "update": {"version": "9", "installer_file": "/etc/hostname"}}]}, None, 400),
    ]
    for name, method, path, body, headers, expected in cases:
        status, _ = cloud.ctl(method, path, body, headers)
        check(name, status == expected, status)

    organisations = json.load(open(DEMO_FILE))
    organisations["organisations"][1]["ipfilter"]["version"] = "6"
    organisations["organisations"].append({"domain": "acme-labs.zelvane.test", "type": "serverlist",
                                           "serverlist": {"version": "1", "servers": []}})
    status, _ = cloud.ctl("PUT", "/control/organisations", organisations)
    _, body = cloud.post("/ipfilter/acme-saas.zelvane.test", {"domain": "acme-saas.zelvane.test", "filter_version": "5"},
                         ("saas-zelvane", saas_secret("saas-zelvane")))
    check("organisations replaced through PUT", status == 200 and json.loads(body)["version"] == "6"
          and json.loads(body)["updated"] is True, body)
    check("prefix of two domains is unknown", json.loads(cloud.lookup("acme-")[1])["success"] is False)
    check("short name still completes", json.loads(cloud.lookup("acme")[1])["data"]["domain"] == "acme-saas.zelvane.test")


def nested(depth):
    return b"[" * depth + b"]" * depth


def test_deep_bodies(cloud):
    def answers():
        try:
            return cloud.lookup("demo")[0] == 200
        except (OSError, http.client.HTTPException):
            return False

    def status_of(send):
        try:
            return send()[0]
        except (OSError, http.client.HTTPException) as error:
            return repr(error)

    # The demo organisations and one more whose server list makes the document `depth` deep.
    template = json.load(open(DEMO_FILE))
    template["organisations"].append({"domain": "deep.zelvane.test", "type": "serverlist",
                                      "serverlist": {"version": "1", "servers": "SERVERS"}})
    head, tail = json.dumps(template).encode().split(b'"SERVERS"')
    platform = (WINDOWS["app_id"], WINDOWS["secret"])
    cases = [  # name, how the body is sent, expected status
        ("organisations 64 deep", lambda: cloud.ctl("PUT", "/control/organisations", head + nested(60) + tail), 200),
        ("organisations 65 deep", lambda: cloud.ctl("PUT", "/control/organisations", head + nested(61) + tail), 400),
        ("organisations 300,000 deep",
         lambda: cloud.ctl("PUT", "/control/organisations", head + nested(299_996) + tail), 400),
        ("signed lookup 300,000 deep",
         lambda: cloud.post("/primary/lookup", b'{"domain":"demo","x":' + nested(299_999) + b"}", platform, "/lookup"),
         400),
        ("signed update check 300,000 deep",
         lambda: cloud.post("/main/update/check", b'{"type":"windows","version":"1.6.0","domain":"demo","x":' +
                            nested(299_999) + b"}", platform, "/update/check"), 400),
    ]
    for name, send, expected in cases:
        status = status_of(send)
        check(f"{name}: {expected}", status == expected, status)
        check(f"still answering after {name}", answers())
    status = status_of(lambda: cloud.lookup("deep.zelvane.test"))
    check("the organisation of the 64-deep document resolves", status == 200, status)


def main():
    work = tempfile.mkdtemp(prefix="dev-cloud-test-")
    process = subprocess.Popen([BINARY, "--organisations", DEMO_FILE, "--state-dir", os.path.join(work, "state")],
                               stdout=subprocess.PIPE, text=True)
    try:
        line = process.stdout.readline()
        check("environment line", line.startswith("ZELVANE_LOOKUP_URLS=https://127.0.0.1:"), line)
        cloud = Cloud(line)
        test_lookup_and_downloads(cloud)
        test_signatures(cloud)
        test_ipfilter_and_branding(cloud)
        installer, offer = test_update(cloud, work)
        test_faults(cloud, installer, offer, work)
        test_control(cloud)
        test_deep_bodies(cloud)
    finally:
        process.terminate()
        process.wait(timeout=10)
        shutil.rmtree(work)
    print(f"{len(failures)} failed" if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

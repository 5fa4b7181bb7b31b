"""Reads the fixture's console documents with a strict HTML parser and
checks what a browser would find in them."""
import subprocess
import sys

import html5lib

TRICKY = "A & B <c> \"d\" 'e' ▲"


def parse(fixture, index):
    doc = subprocess.run([fixture, str(index)], check=True,
                         capture_output=True).stdout.decode("utf-8")
    assert doc.startswith("<!DOCTYPE html>\n<html lang=\"ru\">"), doc[:60]
    parser = html5lib.HTMLParser(strict=True, namespaceHTMLElements=False)
    return parser.parse(doc)


def main(fixture):
    count = int(subprocess.run([fixture], check=True,
                               capture_output=True).stdout)
    docs = [parse(fixture, i) for i in range(count)]

    dashboard = docs[0]
    assert dashboard.find("./head/title").text == (
        "Панель управления Vorn | Информационная панель")
    head = [e.tag + ":" + (e.get("src") or e.get("rel") or "")
            for e in dashboard.find("./head")]
    # The page's own style, then the one that fits wide content into the
    # column, last.
    assert head[-5:] == ["script:/static/js/jquery-3.6.1.min.js",
                         "script:/static/js/bootstrap.bundle.min.js",
                         "script:", "style:", "style:"], head
    footer = dashboard.find("./body/footer/div")
    assert footer.text.strip() == "Почтовый сервер Vorn v1.36.7"
    form = dashboard.find(".//div[@class='col py-3']/form")
    assert form.find(".//input[@id='ServerName']").get("value") == TRICKY
    assert form.find(".//input[@type='password']").get("value") == ""
    assert "secret" not in str(subprocess.run(
        [fixture, "0"], capture_output=True).stdout, "utf-8")
    assert form.find(".//textarea[@name='Hosts']").text == "a\nb <c>"
    parents = {c: p for p in form.iter() for c in p}

    def tables_around(element):
        n = 0
        while element in parents:
            element = parents[element]
            n += element.tag == "table"
        return n

    assert tables_around(form.find(".//input[@id='Inner']")) == 3
    assert tables_around(form.find(".//input[@id='Port']")) == 1
    # Every form of the page stands alone: none is nested in another.
    assert not dashboard.findall(".//form//form")
    menu = dashboard.find(".//ul[@id='menu']")
    # Logo, 14 entries, the sub-menu's separator (its button is no line),
    # separator and button, separator and "Назад", separator and "Выход".
    assert len(menu.findall("./li")) == 1 + 14 + 1 + 2 + 2 + 2
    assert len(menu.findall("./form")) == 1

    user = docs[1]
    for form in user.findall(".//ul[@id='menu']/li/form"):
        assert form.get("action") in ("/user_ctl", "/logout"), form.get("action")
    alert = user.find(".//div[@role='alert']")
    assert alert.text == "ошибка сервера"
    assert TRICKY not in ET_text(user)

    sign_in = docs[3]
    assert sign_in.find("./body/div[@class='container p-3']/p").text.strip() == TRICKY
    assert sign_in.find("./body/footer") is None
    return 0


def ET_text(root):
    return "".join(root.itertext()) + "".join(
        v for e in root.iter() for v in e.attrib.values())


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))

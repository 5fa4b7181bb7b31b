"""Reads the fixture's document with a strict HTML parser and checks that
the texts the toolkit escaped come back exactly as the program gave them."""
import subprocess
import sys

import html5lib

TRICKY = "A & B <c> \"d\" 'e' &amp; &#9650; \\ ▲"


def main(fixture):
    doc = subprocess.run([fixture], check=True, capture_output=True).stdout
    parser = html5lib.HTMLParser(strict=True, namespaceHTMLElements=False)
    root = parser.parse(doc.decode("utf-8"))

    def one(path):
        found = root.findall(path)
        assert len(found) == 1, (path, len(found))
        return found[0]

    assert one(".//input[@name='tricky']").get("value") == TRICKY
    assert one(".//input[@name='login']").get("value") == TRICKY
    assert one(".//input[@name='old']").get("value") == TRICKY
    assert one(".//textarea[@name='area']").text == TRICKY
    assert one(".//textarea[@name='list']").text == "a\nb <c>\n"
    assert one(".//select[@name='raw']/option").text == "A & B"
    assert one("./head/title").text == "Все & всё"
    assert one("./head/script[@src]").text is None
    assert one("./head/style").text == "a > b { x: 1 }"
    inline = [s for s in root.findall("./head/script") if "src" not in s.attrib]
    assert [s.text.strip() for s in inline] == ["if (1 < 2 && 3) {}"], inline

    # Empty non-void elements keep what follows outside them.
    assert len(one(".//select[@name='none']")) == 0
    assert len(one(".//select[@name='choice']")) == 3
    selected = [o.get("value") for o in root.iter("option")
                if o.get("selected") == "selected"]
    assert selected == ["b", "b", "1", "b", "c", "b", "c"], selected

    forms = root.findall(".//form")
    confirm = [f.get("onsubmit") for f in forms if f.get("onsubmit")]
    assert confirm == ["return confirm('Удалить a b c\\\\d\\nx?');"], confirm
    assert one(".//input[@onclick][@value='Перезапуск']").get("onclick") == (
        "return confirm('it\\'s \\\"x\\\"');")
    button = one(".//button[@type='submit']")
    assert button.find("b").text == "a&b.ru"
    assert button.find("sub").text == "(<Maildir>)"
    debug = one(".//input[@id='Debug']")
    assert "checked" not in debug.attrib
    assert one(".//input[@id='Trace']").get("checked") == "checked"
    twins = [i.get("value") for i in root.iter("input")
             if i.get("type") == "hidden" and i.get("name") in ("Debug", "Trace")]
    assert twins == ["off", "on"], twins
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))

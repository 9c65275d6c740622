"""Reads a comment CSV or HTML page back with Python's own readers and prints what the tests check, as JSON."""
import csv
import io
import json
import re
import sys
from html.parser import HTMLParser

# Tags and attributes through which a page loads or runs something.
LOADING_TAGS = {"script", "link", "img", "iframe", "object", "embed", "video", "audio", "source", "base", "form"}
LOADING_ATTRS = {"src", "srcset", "action", "formaction", "background", "poster", "data"}


def read_csv(raw):
    text = raw[3:].decode("utf-8") if raw.startswith(b"\xef\xbb\xbf") else raw.decode("utf-8")
    rows = list(csv.reader(io.StringIO(text, newline=""), strict=True))
    # Outside quoted fields every line break must be CR LF.
    bare = re.sub(r'"(?:[^"]|"")*"', "", text)
    ends_ok = "\n" not in bare.replace("\r\n", "") and "\r" not in bare.replace("\r\n", "")
    return {"bom": raw.startswith(b"\xef\xbb\xbf"), "rows": rows, "crlf": ends_ok and text.endswith("\r\n")}


class Page(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.threads = []
        self.stack = []  # open list items
        self.capture = None
        self.tags = set()
        self.loads = []
        self.title = ""
        self.in_title = False
        self.h1 = ""
        self.in_h1 = False

    def handle_starttag(self, tag, attrs):
        self.tags.add(tag)
        a = dict(attrs)
        if tag in LOADING_TAGS:
            self.loads.append(tag)
        for name, value in attrs:
            if name in LOADING_ATTRS or name.startswith("on"):
                self.loads.append(f"{tag}[{name}]")
            if name == "style" and value and "url(" in value:
                self.loads.append(f"{tag}[style url]")
        classes = (a.get("class") or "").split()
        if tag == "li":
            self.stack.append({"label": None, "who": "", "text": "", "owner": "owner" in classes, "replies": []})
        elif tag == "span" and self.stack:
            if "tag" in classes and self.stack[-1]["label"] is None:
                self.stack[-1]["label"] = ""
                self.capture = "label"
            elif "who" in classes:
                self.capture = "who"
        elif tag == "p" and "text" in classes and self.stack:
            self.capture = "text"
        elif tag == "title":
            self.in_title = True
        elif tag == "h1":
            self.in_h1 = True

    def handle_endtag(self, tag):
        if tag in ("span", "p"):
            self.capture = None
        elif tag == "li" and self.stack:
            node = self.stack.pop()
            (self.stack[-1]["replies"] if self.stack else self.threads).append(node)
        elif tag == "title":
            self.in_title = False
        elif tag == "h1":
            self.in_h1 = False

    def handle_data(self, data):
        if self.capture and self.stack:
            self.stack[-1][self.capture] += data
        if self.in_title:
            self.title += data
        if self.in_h1:
            self.h1 += data


def read_html(raw):
    page = Page()
    page.feed(raw.decode("utf-8"))
    page.close()
    style = "".join(re.findall(r"<style>(.*?)</style>", raw.decode("utf-8"), re.S))
    if "url(" in style or "@import" in style:
        page.loads.append("style url")
    return {"threads": page.threads, "tags": sorted(page.tags), "loads": page.loads, "title": page.title,
            "h1": page.h1, "open": len(page.stack)}


raw = open(sys.argv[2], "rb").read()
print(json.dumps(read_csv(raw) if sys.argv[1] == "csv" else read_html(raw), ensure_ascii=False))

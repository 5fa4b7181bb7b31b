#!/usr/bin/python3
"""Turns the YAML scenarios of the SPF test suite into one JSON array."""
import json
import sys

import yaml

with open(sys.argv[1]) as f:
    docs = [d for d in yaml.safe_load_all(f) if d]
with open(sys.argv[2], "w") as f:
    json.dump(docs, f)

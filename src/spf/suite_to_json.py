#!/usr/bin/python3
"""Prints the YAML scenarios of the SPF test suite as one JSON array."""
import json
import sys

import yaml

with open(sys.argv[1]) as f:
    docs = [d for d in yaml.safe_load_all(f) if d]
json.dump(docs, sys.stdout)

#!/usr/bin/env bash
# Fails when the module exports anything but its external entry points.
set -euo pipefail
lib=$1
allowed='^(CreateInterface|InstallSchemaBindings|GetResourceManifestCount|GetResourceManifests|BinaryProperties_GetValue|VoidFnPtrLookup_Plin0|_init|_fini)$'
syms=$(nm -D --defined-only "$lib" | awk '{print $3}' | sed 's/@.*//' | sort -u)
bad=$(echo "$syms" | grep -Ev "$allowed" || true)
if [ -n "$bad" ]; then
  echo "unexpected exports:"; echo "$bad"; exit 1
fi
# A here-string, not a pipe: grep -q stops at its first match, and under pipefail the writer's
# SIGPIPE would fail the check on a busy machine.
for required in CreateInterface InstallSchemaBindings GetResourceManifestCount GetResourceManifests BinaryProperties_GetValue; do
  grep -qx "$required" <<<"$syms" || { echo "$required is not exported"; exit 1; }
done
echo "exports: $(echo $syms)"

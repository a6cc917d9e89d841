#!/bin/sh
# Prices claim files with Hadoop Streaming, map only: every split through
# zkpps-batch, shipped with the job together with the libraries it needs.
#
#   batch/recipes/hadoop_price.sh [--program PATH] INPUT OUTPUT [csv|records]
#       runs the job (hadoop on PATH, HADOOP_HOME set)
#   batch/recipes/hadoop_price.sh [--program PATH] --pack DIR
#       only writes DIR/zkpps-batch.tar.gz: the program and the shared
#       libraries it needs but the C library's own, which every node has
#   batch/recipes/hadoop_price.sh --mapper [csv|records]
#       prints the mapper's command line, run in a directory where the
#       archive is unpacked
#
# The job's output format writes each line as it came: Streaming takes a
# line without a TAB (the program writes none) as a key with an empty
# value, and the empty separator adds nothing between them. Rejected lines
# do not fail a task (--accept-rejects): look for "rejected" (CSV) or "**"
# at position 124 (records). A program that fails fails its task.
set -eu

program=build/release/batch/zkpps-batch
if [ "${1-}" = --program ]; then
  program=$2
  shift 2
fi

# The mapper's command line: $1 the output, $2 the directory the archive
# is unpacked in ("." by default).
mapper() {
  root=${2:-.}/zkpps
  echo "env LD_LIBRARY_PATH=$root/lib $root/zkpps-batch --batch - --output $1 --accept-rejects --quiet --threads 1"
}

pack() {
  dir=$1
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/zkpps/lib" "$dir"
  cp "$program" "$work/zkpps/zkpps-batch"
  # Every library ldd resolves, but the C library's own (libc, libm,
  # the loader and their kin), which must match the node's kernel.
  ldd "$program" | awk '$2 == "=>" && $3 ~ /^\// { print $3 }' |
    grep -Ev '/(libc|libm|libdl|libpthread|librt|ld-linux[^/]*)\.so' |
    while read -r lib; do cp -L "$lib" "$work/zkpps/lib/"; done
  tar -C "$work" -czf "$dir/zkpps-batch.tar.gz" zkpps
  echo "$dir/zkpps-batch.tar.gz"
}

case "${1-}" in
  --pack)
    [ $# -eq 2 ] || { echo "usage: $0 [--program PATH] --pack DIR" >&2; exit 2; }
    pack "$2"
    ;;
  --mapper)
    mapper "${2:-csv}"
    ;;
  ''|-*)
    echo "usage: $0 [--program PATH] INPUT OUTPUT [csv|records]" >&2
    exit 2
    ;;
  *)
    [ $# -ge 2 ] && [ $# -le 3 ] || { echo "usage: $0 [--program PATH] INPUT OUTPUT [csv|records]" >&2; exit 2; }
    output=${3:-csv}
    case "$output" in csv|records) ;; *) echo "$0: output must be csv or records" >&2; exit 2 ;; esac
    archive=$(pack "$(mktemp -d)")
    hadoop jar "$HADOOP_HOME"/share/hadoop/tools/lib/hadoop-streaming-*.jar \
      -D mapreduce.job.reduces=0 \
      -D mapreduce.output.textoutputformat.separator= \
      -archives "$archive#zkpps-archive" \
      -input "$1" -output "$2" \
      -mapper "$(mapper "$output" zkpps-archive)"
    ;;
esac

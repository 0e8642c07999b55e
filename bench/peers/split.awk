#!/usr/bin/awk -f
# Splits rnews batches by the initials of each article's first newsgroup, the
# way one would in awk: an article starts at a line that starts with
# "#! rnews"; it goes to the .Bag named by its first "Newsgroups:" line.
#   awk -v n=3 -f split.awk BAG...
function initials(group,    parts, k, name) {
  k = split(group, parts, ".")
  name = ""
  for (i = 1; i <= k && length(name) < n; i++) name = name substr(parts[i], 1, 1)
  return name
}
function flush_article() {
  if (article == "") return
  file = initials(group) ".Bag"
  printf "%s", article >> file
  close(file)
  article = ""
  group = ""
}
BEGIN { if (n == "") n = 1 }
/^#! rnews/ { flush_article() }
group == "" && /^Newsgroups: / {
  group = substr($0, 13)
  sub(/[ ,\t\r].*/, "", group)
}
{ article = article $0 "\n" }
END { flush_article() }

"""A model of the single-item fetch written from its rules, for comparison
with the module: seeded GitHub-shaped REST answers (odd members included),
what the bookend paging fetches of them, and the discussion document the
fetch must build from what it fetched. The references in texts come from
the module's own `extract_github_refs`; everything else is the model's."""
import _corvane as c

WHITE = ("\t\n\x0b\x0c\r \x85\xa0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008"
         "\u2009\u200a\u2028\u2029\u202f\u205f\u3000")
MARKER = {"author": "[system]", "body": "--- older comments omitted (middle pages skipped) ---"}
SKIPPED = object()  # where a list's middle pages were skipped; no item GitHub sends


# --- value rules ---------------------------------------------------------

def member(o, k):
    return o.get(k) if isinstance(o, dict) else None


def has(o, k):
    return isinstance(o, dict) and k in o


def text(o, k):
    v = member(o, k)
    return v if isinstance(v, str) else ""


def body(o, k):
    v = member(o, k)
    if not isinstance(v, str):
        return None
    return v.strip(WHITE) or None


def login(o, k):
    v = member(member(o, k), "login")
    return v if isinstance(v, str) and isinstance(member(o, k), dict) else "(deleted)"


def ident(o, k):
    v = member(o, k)
    return v if type(v) is int and 0 <= v < 2**64 else None


def count(o, k):
    v = ident(o, k)
    return 0 if v is None else v


def names(o, k):
    v = member(o, k)
    if not isinstance(v, list):
        return []
    return [e["name"] for e in v if isinstance(member(e, "name"), str)]


def copy_or_0(o, k):
    return o[k] if has(o, k) else 0


# --- paging --------------------------------------------------------------

def fetched_pages(pages, head, tail):
    """The page numbers a bookend GET fetches of a list of `pages` pages,
    and whether it skips pages between the two ends."""
    if head == 0 and tail == 0:
        return list(range(1, pages + 1)), False
    got = list(range(1, min(head, pages) + 1))
    if pages == 1:
        return got, False
    skipped = max(pages - tail, 0)
    first = max(head + 1, skipped + 1)
    return got + list(range(first, pages + 1)), skipped >= head + 1


def paged_result(items, per_page, head, tail, fail=()):
    """What the paged GET returns: the list, or None when a head page fails
    (a failing tail page is left out)."""
    pages = max(1, -(-len(items) // per_page))
    numbers, marker = fetched_pages(pages, head, tail)
    out = []
    for p in numbers:
        if p in fail:
            if p <= max(head, 1) or (head == 0 and tail == 0):
                return None
            continue
        out += items[(p - 1) * per_page:p * per_page]
    return out + ([SKIPPED] if marker else [])


# --- builders ------------------------------------------------------------

def url_repo(url):
    prefix = "https://github.com/"
    if not isinstance(url, str) or not url.startswith(prefix):
        return None
    parts = url[len(prefix):].split("/")
    if len(parts) < 3 or not parts[0] or not parts[1]:
        return None
    return parts[0] + "/" + parts[1]


def parse_timeline(events, repo):
    out = []
    for e in events:
        kind = member(e, "event")
        if kind == "cross-referenced":
            src = member(member(e, "source"), "issue")
            if not has(member(e, "source"), "issue") or ident(src, "number") is None:
                continue
            out.append({"event": "cross-reference",
                        "source_type": "pull_request" if has(src, "pull_request") else "issue",
                        "source_number": src["number"],
                        "source_repo": url_repo(member(src, "html_url")) or repo,
                        "source_title": text(src, "title"), "author": login(e, "actor"),
                        "created_at": text(e, "created_at")})
        elif kind == "referenced":
            sha = text(e, "commit_id").encode()[:10].decode(errors="ignore")
            out.append({"event": "commit-reference", "commit_sha": sha,
                        "author": login(e, "actor"), "created_at": text(e, "created_at")})
    return out


def inline_comment(cm, replies):
    line = cm["line"] if has(cm, "line") else member(cm, "original_line")
    return {"author": login(cm, "user"), "path": text(cm, "path"), "line": line,
            "diff_hunk": text(cm, "diff_hunk"), "body": body(cm, "body"),
            "created_at": text(cm, "created_at"),
            "replies": [{"author": login(r, "user"), "created_at": text(r, "created_at"),
                         "body": body(r, "body")}
                        for r in replies.get(ident(cm, "id") or 0, [])]}


def build_reviews(reviews, review_comments):
    """Every review comment appears once: a review whose id came before is
    left out, a review id's comments go to its first review, and the replies
    to a comment id to the first top-level comment of that id."""
    replies, groups, owner = {}, {}, {}
    for pos, cm in enumerate(review_comments):
        target = ident(cm, "in_reply_to_id")
        if target is not None:
            replies.setdefault(target, []).append(cm)
        else:
            owner.setdefault(ident(cm, "id") or 0, pos)
            groups.setdefault(ident(cm, "pull_request_review_id"), []).append((pos, cm))

    def inline(pos, cm):
        return inline_comment(cm, replies if owner[ident(cm, "id") or 0] == pos else {})

    out, listed, seen = [], set(), set()
    for r in reviews:
        given = ident(r, "id")
        if given is not None:
            if given in seen:
                continue
            seen.add(given)
        rid = given or 0
        listed.add(rid)
        b, state = body(r, "body"), text(r, "state")
        if state == "COMMENTED" and b is None and rid not in groups:
            continue
        out.append({"author": login(r, "user"), "author_association": text(r, "author_association"),
                    "state": state, "submitted_at": text(r, "submitted_at"), "body": b,
                    "inline_comments": [inline(*p) for p in groups.pop(rid, [])]})
    for key, group in groups.items():  # dicts keep first appearance
        if key is not None and key in listed:
            continue
        for pos, cm in group:
            out.append({"author": login(cm, "user"),
                        "author_association": text(cm, "author_association"),
                        "state": "COMMENTED", "submitted_at": text(cm, "created_at"),
                        "body": None, "inline_comments": [inline(pos, cm)]})
    return out


def comment_object(cm):
    if cm is SKIPPED:
        return dict(MARKER)
    return {"author": login(cm, "user"), "author_association": text(cm, "author_association"),
            "created_at": text(cm, "created_at"), "body": body(cm, "body")}


def file_entry(f):
    return {"filename": text(f, "filename"), "status": text(f, "status"),
            "additions": count(f, "additions"), "deletions": count(f, "deletions"),
            "patch": member(f, "patch")}


def issue_document(repo, number, issue, comments, timeline, details=None, reviews=None,
                   review_comments=None, files=None):
    """The document of an issue or pull request from what its workers got;
    None stands for a failed worker."""
    is_pr = has(issue, "pull_request")
    doc = {"type": "pull_request" if is_pr else "issue", "number": number, "repo": repo,
           "title": text(issue, "title"), "state": text(issue, "state"),
           "author": login(issue, "user"),
           "author_association": text(issue, "author_association"),
           "created_at": text(issue, "created_at"), "updated_at": text(issue, "updated_at"),
           "url": text(issue, "html_url"), "labels": names(issue, "labels"),
           "body": body(issue, "body"), "comment_count": count(issue, "comments"),
           "comments": [comment_object(x) for x in comments or []]}
    refs = parse_timeline(timeline or [], repo)
    if refs:
        doc["referenced_by"] = refs
    if is_pr:
        if details is not None:
            merged = member(details, "merged") is True
            doc["merged"] = merged
            if merged:
                doc["merged_by"] = member(member(details, "merged_by"), "login")
                doc["merged_at"] = member(details, "merged_at")
            doc["base"] = text(member(details, "base"), "ref")
            doc["head"] = text(member(details, "head"), "label")
            for k in ("additions", "deletions", "changed_files"):
                doc[k] = copy_or_0(details, k)
        doc["reviews"] = build_reviews(reviews or [], review_comments or [])
        doc["files"] = [file_entry(f) for f in files or []]
    return doc


def discussion_document(repo, number, d):
    def reply(r):
        return {"author": login(r, "author"), "author_association": text(r, "authorAssociation"),
                "created_at": text(r, "createdAt"), "body": body(r, "body")}

    def comment(cm):
        out = reply(cm)
        if member(cm, "isAnswer") is True:
            out["is_answer"] = True
        nodes = member(member(cm, "replies"), "nodes")
        if isinstance(nodes, list) and nodes:
            out["replies"] = [reply(r) for r in nodes]
        return out

    nodes = member(member(d, "comments"), "nodes")
    doc = {"type": "discussion", "number": number, "repo": repo, "title": text(d, "title"),
           "state": "closed" if member(d, "closed") is True else "open",
           "author": login(d, "author"), "author_association": text(d, "authorAssociation"),
           "created_at": text(d, "createdAt"), "updated_at": text(d, "updatedAt"),
           "url": text(d, "url"), "labels": names(member(d, "labels"), "nodes"),
           "body": body(d, "body"), "comment_count": count(member(d, "comments"), "totalCount"),
           "comments": [comment(x) for x in nodes] if isinstance(nodes, list) else []}
    category = member(member(d, "category"), "name")
    if isinstance(category, str) and category:
        doc["category"] = category
    if member(d, "answer") is not None:
        doc["answered"] = True
    return doc


def add_related_refs(doc, repo, number):
    texts = [doc.get("body")]
    for key in ("comments", "reviews"):
        for e in doc.get(key, []):
            texts.append(member(e, "body"))
            texts += [member(r, "body") for r in member(e, "replies") or []]
            for ic in member(e, "inline_comments") or []:
                texts.append(member(ic, "body"))
                texts += [member(r, "body") for r in member(ic, "replies") or []]
    refs = set()
    for t in texts:
        if isinstance(t, str) and t:
            refs.update(c.extract_github_refs(t, repo))
    for r in doc.get("referenced_by", []):
        if r["event"] == "cross-reference":
            refs.add((r["source_repo"], r["source_number"]))
    refs.discard((repo, number))
    kept = sorted(refs, key=lambda p: (p[0].encode(), p[1]))[:10]
    if kept:
        doc["related_refs"] = [{"repo": r, "number": n} for r, n in kept]
    return doc

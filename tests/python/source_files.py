"""Writing a set of `.zelk` files into a test's folder."""


def write(folder, files):
    """Writes each name -> text of `files` under `folder` (sub-folders made as needed);
    returns the path of its main.zelk."""
    for name, text in files.items():
        path = folder / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    return str(folder / "main.zelk")

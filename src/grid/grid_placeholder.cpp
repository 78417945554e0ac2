namespace pulsor {}
